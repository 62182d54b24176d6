#include "url/basic_parser.hpp"

#include <array>
#include <cstdint>

#include "url/ascii.hpp"
#include "url/host_parser.hpp"
#include "url/input_cleaning.hpp"
#include "url/path_rules.hpp"
#include "url/percent_encoding.hpp"
#include "url/scheme.hpp"

namespace orvex::url::detail {
namespace {

enum class State {
  scheme_start,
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
  done,
  failed,
};

constexpr int end_of_input = -1;

// Bytes that end an authority or a path segment: "/", "?" and "#" always,
// "\" only in special URLs.
enum : std::uint8_t { delimiter = 1, special_delimiter = 2 };

constexpr std::array<std::uint8_t, 256> delimiter_classes = [] {
  std::array<std::uint8_t, 256> table{};
  table['/'] = table['?'] = table['#'] = delimiter | special_delimiter;
  table['\\'] = special_delimiter;
  return table;
}();

// The delimiter classes plus `path_encoded` for bytes of the path percent-encode
// set, so a path segment is found and encoded in one pass.
enum : std::uint8_t { path_encoded = 4 };

constexpr std::array<std::uint8_t, 256> path_byte_classes = [] {
  std::array<std::uint8_t, 256> table = delimiter_classes;
  for (unsigned b = 0; b < 256; ++b)
    if (in_encode_set(static_cast<unsigned char>(b), EncodeSet::path)) table[b] |= path_encoded;
  return table;
}();

constexpr bool is_scheme_byte(char c) { return is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.'; }

// Runs the states of the basic URL parser. Each state reads from `pos_`
// (the pointer, at the current byte) and writes its component straight
// after the ones before it in `url_.href`; components that are plain runs of
// text (hosts, segments, query, fragment) are consumed whole, not byte by byte.
class BasicParser {
 public:
  BasicParser(std::string_view input, const UrlComponents* base, UrlComponents& url)
      : input_(input), base_(base), url_(url) {}

  std::string_view run() {
    url_.href.reserve(input_.size() + (base_ != nullptr ? base_->href.size() : 0) + 8);
    State state = State::scheme_start;
    while (true) {
      switch (state) {
        case State::scheme_start: state = scheme_start(); break;
        case State::no_scheme: state = no_scheme(); break;
        case State::special_relative_or_authority: state = special_relative_or_authority(); break;
        case State::path_or_authority: state = path_or_authority(); break;
        case State::relative: state = relative(); break;
        case State::relative_slash: state = relative_slash(); break;
        case State::special_authority_slashes: state = special_authority_slashes(); break;
        case State::special_authority_ignore_slashes: state = special_authority_ignore_slashes(); break;
        case State::authority: state = authority(); break;
        case State::host: state = host(); break;
        case State::port: state = port(); break;
        case State::file: state = file(); break;
        case State::file_slash: state = file_slash(); break;
        case State::file_host: state = file_host(); break;
        case State::path_start: state = path_start(); break;
        case State::path: state = path(); break;
        case State::opaque_path: state = opaque_path(); break;
        case State::query: state = query(); break;
        case State::fragment: state = fragment(); break;
        case State::done: finish(); return {};
        case State::failed: return failure_;
      }
    }
  }

 private:
  int at(std::size_t index) const {
    return index < input_.size() ? static_cast<unsigned char>(input_[index]) : end_of_input;
  }
  int current() const { return at(pos_); }
  std::string_view from_pointer() const { return input_.substr(pos_); }

  bool special() const { return is_special(url_.scheme_kind); }
  bool is_special_slash(int c) const { return c == '/' || (special() && c == '\\'); }
  bool is_file() const { return url_.scheme_kind == SchemeKind::file; }
  bool base_is_file() const { return base_ != nullptr && base_->scheme_kind == SchemeKind::file; }

  // The first position at or after `from` that ends an authority or a path
  // segment (or the end of the input).
  std::size_t find_delimiter(std::size_t from) const {
    const std::uint8_t mask = special() ? special_delimiter : delimiter;
    for (std::size_t i = from; i < input_.size(); ++i)
      if (delimiter_classes[static_cast<unsigned char>(input_[i])] & mask) return i;
    return input_.size();
  }

  // Appends the percent-encoded path segment that starts at `from`; returns
  // the position of the byte that ends it.
  std::size_t append_path_segment(std::size_t from) {
    const std::uint8_t delimiter_mask = special() ? special_delimiter : delimiter;
    const std::uint8_t stop_mask = delimiter_mask | path_encoded;
    std::string& href = url_.href;
    std::size_t run_start = from;
    std::size_t i = from;
    for (; i < input_.size(); ++i) {
      const std::uint8_t byte_class = path_byte_classes[static_cast<unsigned char>(input_[i])] & stop_mask;
      if (byte_class == 0) continue;
      if (byte_class & delimiter_mask) break;
      href.append(input_.data() + run_start, i - run_start);
      append_percent_encoded(href, input_[i], EncodeSet::path);
      run_start = i + 1;
    }
    href.append(input_.data() + run_start, i - run_start);
    return i;
  }

  State fail(std::string_view reason) {
    failure_ = reason;
    return State::failed;
  }

  // ---- writing components ----------------------------------------------------------------

  // "scheme:" is written; no authority yet.
  void end_scheme(std::size_t scheme_end, SchemeKind kind) {
    url_.scheme_end = scheme_end;
    url_.scheme_kind = kind;
    url_.has_host = false;
    url_.username_end = url_.host_start = url_.host_end = url_.path_start = scheme_end + 1;
  }

  // Writes "//" for a host that follows; the credentials, if any, come next.
  void begin_authority() {
    url_.href += "//";
    url_.has_host = true;
    url_.username_end = url_.host_start = url_.host_end = url_.path_start = url_.href.size();
  }

  void end_host() { url_.host_end = url_.path_start = url_.href.size(); }

  void take_scheme_from_base() {
    url_.href.assign(base_->href, 0, base_->scheme_end + 1);
    end_scheme(base_->scheme_end, base_->scheme_kind);
  }

  // Appends the base's authority (credentials, host, port) after the scheme,
  // which is the base's too, so the offsets carry over as they are.
  void take_authority_from_base() {
    const std::size_t start = base_->authority_start();
    url_.href.append(base_->href, start, base_->authority_end() - start);
    url_.has_host = base_->has_host;
    url_.username_end = base_->username_end;
    url_.host_start = base_->host_start;
    url_.host_end = base_->host_end;
    url_.port = base_->port;
    url_.path_start = url_.href.size();
  }

  // Takes the base's scheme, authority, and its text from the path start up to
  // `end` (the end of its path, or of its query). A base's "/." prefix is left
  // out: finish() decides that again.
  void take_base_up_to(std::size_t end) {
    take_scheme_from_base();
    take_authority_from_base();
    url_.href.append(base_->href, base_->path_start, end - base_->path_start);
    url_.has_opaque_path = base_->has_opaque_path;
    if (base_->query_start != UrlComponents::absent && end > base_->query_start)
      url_.query_start = base_->query_start - base_->path_start + url_.path_start;
  }

  // Removes the last path segment, except a file URL's lone drive letter.
  void shorten_path() {
    const std::string_view path = std::string_view(url_.href).substr(url_.path_start);
    if (is_file() && path.size() == 3 && is_normalized_windows_drive_letter(path.substr(1))) return;
    const std::size_t last_slash = path.rfind('/');
    if (last_slash != std::string_view::npos) url_.href.resize(url_.path_start + last_slash);
  }

  State begin_query() {
    url_.query_start = url_.href.size();
    url_.href.push_back('?');
    return State::query;
  }

  State begin_fragment() {
    url_.fragment_start = url_.href.size();
    url_.href.push_back('#');
    return State::fragment;
  }

  // A URL without host whose path starts with an empty segment gets "/."
  // before the path, or its serialization would read back as an authority.
  void finish() {
    if (url_.has_host || url_.has_opaque_path) return;
    if (!std::string_view(url_.href).substr(url_.path_start).starts_with("//")) return;
    url_.href.insert(url_.path_start, "/.");
    url_.path_start += 2;
    if (url_.query_start != UrlComponents::absent) url_.query_start += 2;
    if (url_.fragment_start != UrlComponents::absent) url_.fragment_start += 2;
  }

  // ---- states ----------------------------------------------------------------------------

  // The scheme start and scheme states: an ASCII letter, scheme bytes, then ":".
  // Anything else means the input has no scheme and is read again from its start.
  State scheme_start() {
    std::size_t end = 0;
    if (!input_.empty() && is_ascii_alpha(input_[0])) {
      end = 1;
      while (end < input_.size() && is_scheme_byte(input_[end])) ++end;
    }
    if (end == 0 || at(end) != ':') return State::no_scheme;

    url_.href.resize(end + 1);
    for (std::size_t i = 0; i < end; ++i) url_.href[i] = to_ascii_lower(input_[i]);
    url_.href[end] = ':';
    end_scheme(end, scheme_kind(std::string_view(url_.href).substr(0, end)));
    pos_ = end + 1;

    if (url_.scheme_kind == SchemeKind::file) return State::file;
    if (special() && base_ != nullptr && base_->scheme_kind == url_.scheme_kind)
      return State::special_relative_or_authority;
    if (special()) return State::special_authority_slashes;
    if (current() == '/') {
      ++pos_;
      return State::path_or_authority;
    }
    url_.has_opaque_path = true;
    return State::opaque_path;
  }

  State no_scheme() {
    const int c = current();
    if (base_ == nullptr || (base_->has_opaque_path && c != '#')) return fail("missing scheme");
    if (base_->has_opaque_path) {
      take_base_up_to(base_->query_end());
      ++pos_;
      return begin_fragment();
    }
    return base_is_file() ? State::file : State::relative;
  }

  State special_relative_or_authority() {
    if (current() == '/' && at(pos_ + 1) == '/') {
      pos_ += 2;
      return State::special_authority_ignore_slashes;
    }
    return State::relative;
  }

  State path_or_authority() {
    if (current() == '/') {
      ++pos_;
      return State::authority;
    }
    return State::path;
  }

  State relative() {
    take_scheme_from_base();
    const int c = current();
    if (is_special_slash(c)) {
      ++pos_;
      return State::relative_slash;
    }
    if (c == '?' || c == '#' || c == end_of_input) return keep_base_path(c);
    take_base_up_to(base_->path_end());
    shorten_path();
    return State::path;
  }

  // A relative reference that is only a query, a fragment or nothing: the base's path stays,
  // and its query too unless a new one is given.
  State keep_base_path(int c) {
    if (c == '?') {
      take_base_up_to(base_->path_end());
      ++pos_;
      return begin_query();
    }
    take_base_up_to(base_->query_end());
    if (c == end_of_input) return State::done;
    ++pos_;
    return begin_fragment();
  }

  State relative_slash() {
    const int c = current();
    if (special() && (c == '/' || c == '\\')) {
      ++pos_;
      return State::special_authority_ignore_slashes;
    }
    if (c == '/') {
      ++pos_;
      return State::authority;
    }
    take_authority_from_base();
    return State::path;
  }

  State special_authority_slashes() {
    if (current() == '/' && at(pos_ + 1) == '/') pos_ += 2;
    return State::special_authority_ignore_slashes;
  }

  State special_authority_ignore_slashes() {
    while (current() == '/' || current() == '\\') ++pos_;
    return State::authority;
  }

  // Credentials are everything before the last "@" of the authority; the first
  // ":" in them starts the password. Further "@"s belong to the credentials
  // and encoded as "%40", like every other userinfo byte.
  State authority() {
    begin_authority();
    authority_end_ = find_delimiter(pos_);
    const std::string_view text = input_.substr(pos_, authority_end_ - pos_);
    const std::size_t at_sign = text.rfind('@');
    if (at_sign == std::string_view::npos) return State::host;

    std::string& href = url_.href;
    const std::string_view userinfo = text.substr(0, at_sign);
    const std::size_t colon = userinfo.find(':');
    append_percent_encoded(href, userinfo.substr(0, colon), EncodeSet::userinfo);
    url_.username_end = href.size();
    if (colon != std::string_view::npos) {
      href.push_back(':');
      append_percent_encoded(href, userinfo.substr(colon + 1), EncodeSet::userinfo);
      if (href.size() == url_.username_end + 1) href.pop_back();  // empty password
    }
    if (href.size() > url_.username_start()) href.push_back('@');
    if (at_sign + 1 == text.size()) return fail("credentials without host");
    pos_ += at_sign + 1;
    url_.host_start = url_.host_end = url_.path_start = href.size();
    return State::host;
  }

  State host() {
    const std::size_t end = authority_end_;
    std::size_t colon = end;
    bool inside_brackets = false;
    for (std::size_t i = pos_; i < end; ++i) {
      const char c = input_[i];
      if (c == ':' && !inside_brackets) {
        colon = i;
        break;
      }
      if (c == '[') inside_brackets = true;
      if (c == ']') inside_brackets = false;
    }
    const std::string_view text = input_.substr(pos_, colon - pos_);
    if (colon != end) {
      if (text.empty()) return fail("missing host");
    } else if (special() && text.empty()) {
      return fail("missing host");
    }
    if (auto failure = append_host(url_.href, text, !special()); !failure.empty()) return fail(failure);
    end_host();
    if (colon != end) {
      pos_ = colon + 1;
      return State::port;
    }
    pos_ = end;
    return State::path_start;
  }

  State port() {
    const std::size_t end = authority_end_;
    std::uint32_t value = 0;
    for (std::size_t i = pos_; i < end; ++i) {
      if (!is_ascii_digit(input_[i])) return fail("invalid port");
      value = value * 10 + static_cast<std::uint32_t>(input_[i] - '0');
      if (value > 65535) {
        // A later non-digit makes the port invalid rather than out of range.
        for (std::size_t j = i + 1; j < end; ++j)
          if (!is_ascii_digit(input_[j])) return fail("invalid port");
        return fail("port out of range");
      }
    }
    if (end > pos_) {
      const auto number = static_cast<std::uint16_t>(value);
      if (default_port(url_.scheme_kind) != number) {
        url_.port = number;
        url_.href.push_back(':');
        url_.href += std::to_string(number);
      }
    }
    url_.path_start = url_.href.size();
    pos_ = end;
    return State::path_start;
  }

  State file() {
    if (url_.href.empty()) {
      url_.href = "file:";
      end_scheme(4, SchemeKind::file);
    }
    begin_authority();  // the empty host
    const int c = current();
    if (c == '/' || c == '\\') {
      ++pos_;
      return State::file_slash;
    }
    if (!base_is_file()) return State::path;
    if (c == '?' || c == '#' || c == end_of_input) return keep_base_path(c);
    take_base_up_to(base_->path_end());
    if (!starts_with_windows_drive_letter(from_pointer())) shorten_path();
    else url_.href.resize(url_.path_start);
    return State::path;
  }

  State file_slash() {
    const int c = current();
    if (c == '/' || c == '\\') {
      ++pos_;
      return State::file_host;
    }
    if (base_is_file()) {
      url_.href.resize(url_.host_start);
      url_.href.append(base_->href, base_->host_start, base_->host_end - base_->host_start);
      end_host();
      // A path relative to a drive keeps the base's drive letter.
      if (!starts_with_windows_drive_letter(from_pointer())) {
        const std::string_view base_path = base_->path();
        if (base_path.size() >= 3 && is_normalized_windows_drive_letter(base_path.substr(1, 2)) &&
            (base_path.size() == 3 || base_path[3] == '/'))
          url_.href += base_path.substr(0, 3);
      }
    }
    return State::path;
  }

  State file_host() {
    std::size_t end = pos_;
    while (end < input_.size() && input_[end] != '/' && input_[end] != '\\' && input_[end] != '?' && input_[end] != '#')
      ++end;
    const std::string_view text = input_.substr(pos_, end - pos_);
    // A drive letter is no host: the path state reads it again as the first segment.
    if (is_windows_drive_letter(text)) return State::path;
    if (!text.empty()) {
      if (auto failure = append_host(url_.href, text, false); !failure.empty()) return fail(failure);
      if (url_.slice(url_.host_start, url_.href.size()) == "localhost") url_.href.resize(url_.host_start);
      end_host();
    }
    pos_ = end;
    return State::path_start;
  }

  State path_start() {
    const int c = current();
    if (special()) {
      if (c == '/' || c == '\\') ++pos_;
      return State::path;
    }
    if (c == '?') {
      ++pos_;
      return begin_query();
    }
    if (c == '#') {
      ++pos_;
      return begin_fragment();
    }
    if (c == end_of_input) return State::done;
    if (c == '/') ++pos_;
    return State::path;
  }

  // One segment per round: "/" and its percent-encoded text are written, then
  // dropped again if the segment is "." or "..".
  State path() {
    std::string& href = url_.href;
    while (true) {
      const std::size_t segment_start = href.size();
      href.push_back('/');
      pos_ = append_path_segment(pos_);
      const int c = current();
      const bool at_slash = is_special_slash(c);
      const std::string_view segment = std::string_view(href).substr(segment_start + 1);
      if (is_double_dot_segment(segment)) {
        href.resize(segment_start);
        shorten_path();
        if (!at_slash) href.push_back('/');
      } else if (is_single_dot_segment(segment)) {
        href.resize(segment_start);
        if (!at_slash) href.push_back('/');
      } else if (is_file() && segment_start == url_.path_start && is_windows_drive_letter(segment)) {
        href[segment_start + 2] = ':';
      }
      if (at_slash) {
        ++pos_;
        continue;
      }
      if (c == end_of_input) return State::done;
      ++pos_;
      return c == '?' ? begin_query() : begin_fragment();
    }
  }

  State opaque_path() {
    std::size_t end = pos_;
    while (end < input_.size() && input_[end] != '?' && input_[end] != '#') ++end;
    const std::string_view text = input_.substr(pos_, end - pos_);
    append_percent_encoded(url_.href, text, EncodeSet::c0_control);
    // A space right before the query or fragment is encoded so that it
    // survives a serialize-and-parse round trip.
    if (!text.empty() && text.back() == ' ' && end < input_.size()) {
      url_.href.pop_back();
      url_.href += "%20";
    }
    pos_ = end;
    const int c = current();
    if (c == end_of_input) return State::done;
    ++pos_;
    return c == '?' ? begin_query() : begin_fragment();
  }

  State query() {
    std::size_t end = input_.find('#', pos_);
    if (end == std::string_view::npos) end = input_.size();
    append_percent_encoded(url_.href, input_.substr(pos_, end - pos_),
                           special() ? EncodeSet::special_query : EncodeSet::query);
    pos_ = end;
    if (end == input_.size()) return State::done;
    ++pos_;
    return begin_fragment();
  }

  State fragment() {
    append_percent_encoded(url_.href, from_pointer(), EncodeSet::fragment);
    pos_ = input_.size();
    return State::done;
  }

  std::string_view input_;
  const UrlComponents* base_;
  UrlComponents& url_;
  std::size_t pos_ = 0;
  std::size_t authority_end_ = 0;  // where the host and port states stop
  std::string_view failure_;
};

}  // namespace

std::string_view run_basic_parser(std::string_view input, const UrlComponents* base, UrlComponents& url) {
  std::string cleaned_storage;
  return BasicParser(clean_input(input, cleaned_storage), base, url).run();
}

}  // namespace orvex::url::detail
