#include "app/login_item.hpp"

#include <fstream>
#include <sstream>

namespace orvex::login_item {
namespace fs = std::filesystem;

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

namespace {

// Quotes one Exec argument as desktop entries require: inside double quotes, the
// characters " ` $ \ are escaped with a backslash, and % is doubled.
std::string quoted_exec_argument(const std::string& argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

std::string autostart_entry(const fs::path& executable) {
  std::ostringstream entry;
  entry << "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Orvex\n"
           "Comment=Start Orvex in the background at login\n"
           "Exec="
        << quoted_exec_argument(executable.string())
        << " --hidden\n"
           "Icon=com.quellion.orvex\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
  return entry.str();
}

bool is_enabled(const fs::path& entry_path) {
  std::ifstream in(entry_path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

std::expected<void, std::string> enable(const fs::path& entry_path, const fs::path& executable) {
  std::error_code error;
  fs::create_directories(entry_path.parent_path(), error);
  if (error) return std::unexpected(entry_path.parent_path().string() + ": " + error.message());
  if (fs::exists(entry_path, error)) return {};
  std::ofstream out(entry_path, std::ios::binary);
  out << autostart_entry(executable);
  out.close();
  if (!out) return std::unexpected(entry_path.string() + ": could not be written");
  return {};
}

}  // namespace orvex::login_item
