#include "url/basic_parser.hpp"

#include "url/ascii.hpp"
#include "url/host_parser.hpp"
#include "url/path_rules.hpp"
#include "url/percent_encoding.hpp"
#include "url/scheme.hpp"
#include "url/utf8.hpp"

namespace orvex::url::detail {
namespace {

enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

constexpr int end_of_input = -1;

bool is_c0_control_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// Trims leading and trailing C0 controls and spaces, removes tabs and
// newlines anywhere, and replaces invalid UTF-8 with U+FFFD.
std::string clean_input(std::string_view input) {
  while (!input.empty() && is_c0_control_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_control_or_space(input.back())) input.remove_suffix(1);
  std::string cleaned;
  cleaned.reserve(input.size());
  for (char c : input)
    if (!is_tab_or_newline(c)) cleaned.push_back(c);
  if (!is_valid_utf8(cleaned)) cleaned = repair_utf8(cleaned);
  return cleaned;
}

class BasicParser {
 public:
  BasicParser(std::string input, const UrlRecord* base) : input_(std::move(input)), base_(base) {}

  std::expected<UrlRecord, std::string> run() {
    // The pointer may step to -1 (one before the start) and then the loop's
    // increment brings it back to 0; a signed index keeps that simple.
    const auto size = static_cast<long>(input_.size());
    for (pointer_ = 0;; ++pointer_) {
      const int c = pointer_ < size ? static_cast<unsigned char>(input_[static_cast<std::size_t>(pointer_)])
                                    : end_of_input;
      if (auto failure = step(c); !failure.empty()) return std::unexpected(std::move(failure));
      if (pointer_ >= size) break;  // a state may step back from the end and run again
    }
    return std::move(url_);
  }

 private:
  // Runs one state for code point (here: byte) `c`; returns a failure reason or "".
  std::string step(int c) {
    switch (state_) {
      case State::scheme_start: return scheme_start(c);
      case State::scheme: return scheme(c);
      case State::no_scheme: return no_scheme(c);
      case State::special_relative_or_authority: return special_relative_or_authority(c);
      case State::path_or_authority: return path_or_authority(c);
      case State::relative: return relative(c);
      case State::relative_slash: return relative_slash(c);
      case State::special_authority_slashes: return special_authority_slashes(c);
      case State::special_authority_ignore_slashes: return special_authority_ignore_slashes(c);
      case State::authority: return authority(c);
      case State::host: return host(c);
      case State::port: return port(c);
      case State::file: return file(c);
      case State::file_slash: return file_slash(c);
      case State::file_host: return file_host(c);
      case State::path_start: return path_start(c);
      case State::path: return path(c);
      case State::opaque_path: return opaque_path(c);
      case State::query: return query(c);
      case State::fragment: return fragment(c);
    }
    return "";
  }

  std::string_view remaining() const {
    const auto next = static_cast<std::size_t>(pointer_ + 1);
    return next <= input_.size() ? std::string_view(input_).substr(next) : std::string_view();
  }
  // The input from the current pointer on (the URL Standard's "code point substring").
  std::string_view from_pointer() const {
    const auto here = static_cast<std::size_t>(pointer_);
    return here <= input_.size() ? std::string_view(input_).substr(here) : std::string_view();
  }
  void step_back() { --pointer_; }
  bool special() const { return is_special_scheme(url_.scheme); }
  bool is_special_slash(int c) const { return c == '/' || (special() && c == '\\'); }
  // End of the authority or of a path segment: EOF, "/", "?", "#", or "\" in a special URL.
  bool ends_authority(int c) const { return c == end_of_input || c == '?' || c == '#' || is_special_slash(c); }

  void copy_authority_from_base() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }

  void copy_path_from_base() {
    url_.has_opaque_path = base_->has_opaque_path;
    url_.opaque_path = base_->opaque_path;
    url_.path_segments = base_->path_segments;
  }

  std::string scheme_start(int c) {
    if (c != end_of_input && is_ascii_alpha(static_cast<char>(c))) {
      buffer_.push_back(to_ascii_lower(static_cast<char>(c)));
      state_ = State::scheme;
    } else {
      state_ = State::no_scheme;
      step_back();
    }
    return "";
  }

  std::string scheme(int c) {
    if (c != end_of_input && (is_ascii_alphanumeric(static_cast<char>(c)) || c == '+' || c == '-' || c == '.')) {
      buffer_.push_back(to_ascii_lower(static_cast<char>(c)));
    } else if (c == ':') {
      url_.scheme = std::move(buffer_);
      buffer_.clear();
      if (url_.scheme == "file") {
        state_ = State::file;
      } else if (special() && base_ != nullptr && base_->scheme == url_.scheme) {
        state_ = State::special_relative_or_authority;
      } else if (special()) {
        state_ = State::special_authority_slashes;
      } else if (remaining().starts_with('/')) {
        state_ = State::path_or_authority;
        ++pointer_;
      } else {
        url_.has_opaque_path = true;
        state_ = State::opaque_path;
      }
    } else {
      // Not a scheme after all: start over, reading the input as relative.
      buffer_.clear();
      state_ = State::no_scheme;
      pointer_ = -1;
    }
    return "";
  }

  std::string no_scheme(int c) {
    if (base_ == nullptr || (base_->has_opaque_path && c != '#')) return "missing scheme";
    if (base_->has_opaque_path && c == '#') {
      url_.scheme = base_->scheme;
      copy_path_from_base();
      url_.query = base_->query;
      url_.fragment = "";
      state_ = State::fragment;
    } else {
      state_ = base_->scheme != "file" ? State::relative : State::file;
      step_back();
    }
    return "";
  }

  std::string special_relative_or_authority(int c) {
    if (c == '/' && remaining().starts_with('/')) {
      state_ = State::special_authority_ignore_slashes;
      ++pointer_;
    } else {
      state_ = State::relative;
      step_back();
    }
    return "";
  }

  std::string path_or_authority(int c) {
    if (c == '/') {
      state_ = State::authority;
    } else {
      state_ = State::path;
      step_back();
    }
    return "";
  }

  std::string relative(int c) {
    url_.scheme = base_->scheme;
    if (is_special_slash(c)) {
      state_ = State::relative_slash;
      return "";
    }
    copy_authority_from_base();
    copy_path_from_base();
    url_.query = base_->query;
    if (c == '?') {
      url_.query = "";
      state_ = State::query;
    } else if (c == '#') {
      url_.fragment = "";
      state_ = State::fragment;
    } else if (c != end_of_input) {
      url_.query.reset();
      shorten_path(url_);
      state_ = State::path;
      step_back();
    }
    return "";
  }

  std::string relative_slash(int c) {
    if (special() && (c == '/' || c == '\\')) {
      state_ = State::special_authority_ignore_slashes;
    } else if (c == '/') {
      state_ = State::authority;
    } else {
      copy_authority_from_base();
      state_ = State::path;
      step_back();
    }
    return "";
  }

  std::string special_authority_slashes(int c) {
    state_ = State::special_authority_ignore_slashes;
    if (c == '/' && remaining().starts_with('/'))
      ++pointer_;
    else
      step_back();
    return "";
  }

  std::string special_authority_ignore_slashes(int c) {
    if (c != '/' && c != '\\') {
      state_ = State::authority;
      step_back();
    }
    return "";
  }

  std::string authority(int c) {
    if (c == '@') {
      if (at_sign_seen_) buffer_.insert(0, "%40");
      at_sign_seen_ = true;
      for (char byte : buffer_) {
        if (byte == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        append_percent_encoded(password_token_seen_ ? url_.password : url_.username, byte,
                               EncodeSet::userinfo);
      }
      buffer_.clear();
    } else if (ends_authority(c)) {
      if (at_sign_seen_ && buffer_.empty()) return "credentials without host";
      pointer_ -= static_cast<long>(buffer_.size()) + 1;
      buffer_.clear();
      state_ = State::host;
    } else {
      buffer_.push_back(static_cast<char>(c));
    }
    return "";
  }

  std::string host(int c) {
    if (c == ':' && !inside_brackets_) {
      if (buffer_.empty()) return "missing host";
      auto parsed = parse_host(buffer_, !special());
      if (!parsed) return parsed.error();
      url_.host = std::move(*parsed);
      buffer_.clear();
      state_ = State::port;
    } else if (ends_authority(c)) {
      step_back();
      if (special() && buffer_.empty()) return "missing host";
      auto parsed = parse_host(buffer_, !special());
      if (!parsed) return parsed.error();
      url_.host = std::move(*parsed);
      buffer_.clear();
      state_ = State::path_start;
    } else {
      if (c == '[') inside_brackets_ = true;
      if (c == ']') inside_brackets_ = false;
      buffer_.push_back(static_cast<char>(c));
    }
    return "";
  }

  std::string port(int c) {
    if (c != end_of_input && is_ascii_digit(static_cast<char>(c))) {
      buffer_.push_back(static_cast<char>(c));
    } else if (ends_authority(c)) {
      if (!buffer_.empty()) {
        unsigned long value = 0;
        for (char digit : buffer_) {
          value = value * 10 + static_cast<unsigned long>(digit - '0');
          if (value > 65535) return "port out of range";
        }
        const auto number = static_cast<std::uint16_t>(value);
        if (default_port(url_.scheme) == number)
          url_.port.reset();
        else
          url_.port = number;
        buffer_.clear();
      }
      state_ = State::path_start;
      step_back();
    } else {
      return "invalid port";
    }
    return "";
  }

  std::string file(int c) {
    url_.scheme = "file";
    url_.host = "";
    if (c == '/' || c == '\\') {
      state_ = State::file_slash;
    } else if (base_ != nullptr && base_->scheme == "file") {
      url_.host = base_->host;
      copy_path_from_base();
      url_.query = base_->query;
      if (c == '?') {
        url_.query = "";
        state_ = State::query;
      } else if (c == '#') {
        url_.fragment = "";
        state_ = State::fragment;
      } else if (c != end_of_input) {
        url_.query.reset();
        if (!starts_with_windows_drive_letter(from_pointer()))
          shorten_path(url_);
        else
          url_.path_segments.clear();
        state_ = State::path;
        step_back();
      }
    } else {
      state_ = State::path;
      step_back();
    }
    return "";
  }

  std::string file_slash(int c) {
    if (c == '/' || c == '\\') {
      state_ = State::file_host;
      return "";
    }
    if (base_ != nullptr && base_->scheme == "file") {
      url_.host = base_->host;
      if (!starts_with_windows_drive_letter(from_pointer()) && !base_->has_opaque_path &&
          !base_->path_segments.empty() &&
          is_normalized_windows_drive_letter(base_->path_segments.front()))
        url_.path_segments.push_back(base_->path_segments.front());
    }
    state_ = State::path;
    step_back();
    return "";
  }

  std::string file_host(int c) {
    if (c == end_of_input || c == '/' || c == '\\' || c == '?' || c == '#') {
      step_back();
      if (is_windows_drive_letter(buffer_)) {
        // The drive letter stays in the buffer and becomes the first path segment.
        state_ = State::path;
      } else if (buffer_.empty()) {
        url_.host = "";
        state_ = State::path_start;
      } else {
        auto parsed = parse_host(buffer_, !special());
        if (!parsed) return parsed.error();
        url_.host = *parsed == "localhost" ? std::string() : std::move(*parsed);
        buffer_.clear();
        state_ = State::path_start;
      }
    } else {
      buffer_.push_back(static_cast<char>(c));
    }
    return "";
  }

  std::string path_start(int c) {
    if (special()) {
      state_ = State::path;
      if (c != '/' && c != '\\') step_back();
    } else if (c == '?') {
      url_.query = "";
      state_ = State::query;
    } else if (c == '#') {
      url_.fragment = "";
      state_ = State::fragment;
    } else if (c != end_of_input) {
      state_ = State::path;
      if (c != '/') step_back();
    }
    return "";
  }

  std::string path(int c) {
    if (!ends_authority(c)) {
      append_percent_encoded(buffer_, static_cast<char>(c), EncodeSet::path);
      return "";
    }
    const bool at_slash = is_special_slash(c);
    if (is_double_dot_segment(buffer_)) {
      shorten_path(url_);
      if (!at_slash) url_.path_segments.emplace_back();
    } else if (is_single_dot_segment(buffer_)) {
      if (!at_slash) url_.path_segments.emplace_back();
    } else {
      if (url_.scheme == "file" && url_.path_segments.empty() && is_windows_drive_letter(buffer_))
        buffer_[1] = ':';
      url_.path_segments.push_back(std::move(buffer_));
    }
    buffer_.clear();
    if (c == '?') {
      url_.query = "";
      state_ = State::query;
    } else if (c == '#') {
      url_.fragment = "";
      state_ = State::fragment;
    }
    return "";
  }

  std::string opaque_path(int c) {
    if (c == '?') {
      url_.query = "";
      state_ = State::query;
    } else if (c == '#') {
      url_.fragment = "";
      state_ = State::fragment;
    } else if (c == ' ') {
      // A space right before the query or fragment is encoded so that it
      // survives a serialize-and-parse round trip.
      const std::string_view rest = remaining();
      url_.opaque_path += (rest.starts_with('?') || rest.starts_with('#')) ? "%20" : " ";
    } else if (c != end_of_input) {
      append_percent_encoded(url_.opaque_path, static_cast<char>(c), EncodeSet::c0_control);
    }
    return "";
  }

  std::string query(int c) {
    if (c == '#') {
      url_.fragment = "";
      state_ = State::fragment;
    } else if (c != end_of_input) {
      append_percent_encoded(*url_.query, static_cast<char>(c),
                             special() ? EncodeSet::special_query : EncodeSet::query);
    }
    return "";
  }

  std::string fragment(int c) {
    if (c != end_of_input) append_percent_encoded(*url_.fragment, static_cast<char>(c), EncodeSet::fragment);
    return "";
  }

  std::string input_;
  const UrlRecord* base_;
  UrlRecord url_;
  State state_ = State::scheme_start;
  std::string buffer_;
  long pointer_ = 0;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

}  // namespace

std::expected<UrlRecord, std::string> run_basic_parser(std::string_view input, const UrlRecord* base) {
  return BasicParser(clean_input(input), base).run();
}

}  // namespace orvex::url::detail
