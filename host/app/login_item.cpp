/*
 * Keeps an autostart entry in step with the installed executable. The entry on disk is read and
 * classified, and it is written when missing or outdated. Writing quotes the path in two layers,
 * and reading undoes them in reverse order, so the two sides must change together. The
 * classification compares the stored Exec text with the text that would be written now, which
 * makes the exact output of the quoting part of the contract.
 */
#include "app/login_item.hpp"

#include <fstream>
#include <optional>
#include <system_error>

namespace orvex::login_item {
namespace fs = std::filesystem;

// Both paths are normalized as text first, so "/usr/local/../bin/x" is compared as "/usr/bin/x".
// Symbolic links are not resolved, and a path counts as under itself.
bool is_under(const fs::path& path, const fs::path& prefix) {
  auto p = path.lexically_normal();
  auto q = prefix.lexically_normal();
  auto pi = p.begin();
  for (auto qi = q.begin(); qi != q.end(); ++qi, ++pi) {
    if (qi->empty()) continue;  // a trailing separator in the prefix
    if (pi == p.end() || *pi != *qi) return false;
  }
  return true;
}

bool runs_from_install(const fs::path& executable, const fs::path& install_prefix) {
  return is_under(executable, install_prefix / "bin");
}

namespace {

constexpr const char* k_hidden_argument = "--hidden";

// Quotes one Exec argument as desktop entries require: inside double quotes, the
// characters " ` $ \ are escaped with a backslash, and % is doubled.
std::string quoted_exec_argument(const std::string& argument) {
  // A path with spaces stays one argument thanks to the quotes, and "/opt/a%b" becomes "/opt/a%%b"
  // because a single % would begin a field code.
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + "\"";
}

// The escapes of a desktop entry's string values, applied on top of the argument quoting
// (a desktop undoes them first): a backslash is written twice.
std::string escaped_string_value(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '\\': escaped += "\\\\"; break;
      case '\n': escaped += "\\n"; break;
      case '\t': escaped += "\\t"; break;
      case '\r': escaped += "\\r"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::string unescaped_string_value(const std::string& value) {
  std::string text;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept.
    if (value[i] != '\\' || i + 1 == value.size()) {
      text += value[i];
      continue;
    }
    switch (const char next = value[++i]) {
      case 's': text += ' '; break;
      case 'n': text += '\n'; break;
      case 't': text += '\t'; break;
      case 'r': text += '\r'; break;
      case '\\': text += '\\'; break;
      default:  // unknown: kept as it stands
        text += '\\';
        text += next;
    }
  }
  return text;
}

// Argument quoting has to come first: a $ in the path becomes \$ and then \\$ in the file. The
// other order would leave the added backslash unescaped, and undoing the string layer would
// misread it.
std::string exec_value(const fs::path& executable) {
  return escaped_string_value(quoted_exec_argument(executable.string())) + " " + k_hidden_argument;
}

// The keys of the [Desktop Entry] group that decide what the entry does.
struct EntryKeys {
  std::optional<std::string> exec;  // as written in the file
  bool disabled = false;
};

std::string trimmed(std::string text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Nothing when the file cannot be read (a directory, no permission).
std::optional<EntryKeys> read_entry_keys(const fs::path& entry_path) {
  std::error_code error;
  // Checked before opening, since opening a directory as a stream can succeed on Linux.
  if (!fs::is_regular_file(entry_path, error)) return std::nullopt;
  std::ifstream in(entry_path, std::ios::binary);
  if (!in) return std::nullopt;
  EntryKeys keys;
  bool in_entry_group = false;
  std::string line;
  while (std::getline(in, line)) {
    // Files with Windows line ends would otherwise fail the exact comparison with the group
    // header.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_entry_group = line == "[Desktop Entry]";
      continue;
    }
    const auto equals = line.find('=');
    // Other groups, such as desktop actions, can hold an Exec of their own, which must not be
    // taken for the entry's.
    if (!in_entry_group || equals == std::string::npos) continue;
    const std::string key = trimmed(line.substr(0, equals));
    // The split is at the first '=', so a value may contain more of them. Trimming does not
    // disturb the later comparison, because a written Exec value starts with a quote and ends with
    // the hidden argument.
    const std::string value = trimmed(line.substr(equals + 1));
    if (key == "Exec") keys.exec = value;
    // Either key is enough, and a later line does not clear the flag again.
    if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false")) {
      keys.disabled = true;
    }
  }
  return keys;
}

// Writes the whole entry next to its place, then renames it there: a reader never sees half
// an entry, and a failed write leaves the old one.
std::expected<void, std::string> write_entry(const fs::path& entry_path, const fs::path& executable) {
  std::error_code error;
  fs::create_directories(entry_path.parent_path(), error);
  if (error) return std::unexpected(entry_path.parent_path().string() + ": " + error.message());
  fs::path temporary = entry_path;
  // The temporary file sits in the same directory, hence on the same file system in the usual
  // case, which a rename needs.
  temporary += ".tmp";
  std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
  out << autostart_entry(executable);
  // Closing flushes the buffer, so the test below also catches errors that appear at that point,
  // such as a full disk.
  out.close();
  if (!out) {
    fs::remove(temporary, error);
    return std::unexpected(entry_path.string() + ": could not be written");
  }
  fs::rename(temporary, entry_path, error);
  if (error) {
    // The message is built before the cleanup, because remove overwrites `error`.
    const std::string text = entry_path.string() + ": " + error.message();
    fs::remove(temporary, error);
    return std::unexpected(text);
  }
  return {};
}

}  // namespace

std::string autostart_entry(const fs::path& executable) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Orvex\n"
         "Comment=Start Orvex in the background at login\n"
         "Exec=" +
         exec_value(executable) +
         "\n"
         "Icon=com.quellion.orvex\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

// Splits at blanks outside quotes. For example, "/opt/a b" in double quotes followed by --hidden
// gives two arguments: /opt/a b and --hidden.
std::vector<std::string> exec_arguments(const std::string& exec_value) {
  const std::string text = unescaped_string_value(exec_value);
  std::vector<std::string> arguments;
  std::optional<std::string> argument;  // the one being read
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!quoted && (c == ' ' || c == '\t')) {
      if (argument) arguments.push_back(std::move(*argument));
      // Moving the text out leaves the optional engaged; without the reset, a run of blanks would
      // add empty arguments.
      argument.reset();
      continue;
    }
    // Engaged before the quote is examined, so a pair of quotes with nothing inside still yields
    // an empty argument.
    if (!argument) argument.emplace();
    if (c == '"') {
      quoted = !quoted;
    } else if (quoted && c == '\\' && i + 1 < text.size() && std::string_view("\"`$\\").find(text[i + 1]) != std::string_view::npos) {
      *argument += text[++i];
    } else if (c == '%' && i + 1 < text.size() && text[i + 1] == '%') {
      *argument += text[++i];
    } else {
      *argument += c;
    }
  }
  if (argument) arguments.push_back(std::move(*argument));
  return arguments;
}

EntryState entry_state(const fs::path& entry_path, const fs::path& executable) {
  std::error_code error;
  // Looks at the link itself. A dangling link therefore does not count as missing: it cannot be
  // read below, ends as foreign and is left alone.
  const auto status = fs::symlink_status(entry_path, error);
  if (status.type() == fs::file_type::not_found) return EntryState::missing;
  auto keys = read_entry_keys(entry_path);
  if (!keys) return EntryState::foreign;
  // Tested before Exec, so an entry that is turned off stays off whatever it starts, or if it has
  // no Exec.
  if (keys->disabled) return EntryState::disabled;
  if (!keys->exec) return EntryState::foreign;
  const auto arguments = exec_arguments(*keys->exec);
  // File names are compared without their directories, so an entry left from another install
  // location is recognized and can be updated.
  if (arguments.empty() || fs::path(arguments.front()).filename() != executable.filename()) {
    return EntryState::foreign;
  }
  // Compares the raw text: an Exec that means the same but is quoted differently counts as
  // outdated.
  return *keys->exec == exec_value(executable) ? EntryState::current : EntryState::outdated;
}

// A deleted entry is missing and gets written again, so turning the login item off lasts only
// through the disabling keys.
std::expected<void, std::string> keep_current(const fs::path& entry_path, const fs::path& executable) {
  switch (entry_state(entry_path, executable)) {
    case EntryState::missing:
    case EntryState::outdated: return write_entry(entry_path, executable);
    case EntryState::current:
    case EntryState::disabled:
    case EntryState::foreign: return {};
  }
  return {};
}

}  // namespace orvex::login_item
