#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace orvex::login_item {

// Component-wise prefix test: "/usr/local/bin/orvex" is under "/usr/local", but
// "/usr/localx/bin/orvex" is not.
bool is_under(const std::filesystem::path& path, const std::filesystem::path& prefix);

// Whether `executable` is the installed program: it lives under the install prefix's
// `bin/` (component-wise), not just anywhere under the prefix.
bool runs_from_install(const std::filesystem::path& executable, const std::filesystem::path& install_prefix);

// The XDG autostart entry that starts the application hidden at login. Its Exec value is
// quoted as desktop entries require (argument quoting, then the string escapes), so the
// desktop reads back exactly `executable` and "--hidden".
std::string autostart_entry(const std::filesystem::path& executable);

// The arguments of a desktop entry's Exec value as the desktop reads them: string escapes
// undone, then the argument quoting, "%%" as "%". Lenient: an unknown escape is kept.
std::vector<std::string> exec_arguments(const std::string& exec_value);

// What the autostart entry at `entry_path` does for `executable`.
enum class EntryState {
  missing,   // no entry
  current,   // ours, with exactly the Exec that autostart_entry(executable) writes
  outdated,  // ours (its Exec starts a program of the executable's name), but another Exec
  disabled,  // the user turned it off: Hidden=true or X-GNOME-Autostart-enabled=false
  foreign,   // not ours: unreadable, no Exec, or an Exec that starts another program
};
EntryState entry_state(const std::filesystem::path& entry_path, const std::filesystem::path& executable);

// Keeps the login item starting `executable` hidden: writes the entry when it is missing,
// rewrites an outdated one whole (through a temporary file and a rename), and leaves a
// current, disabled or foreign one as it is. Errors name the file or directory.
std::expected<void, std::string> keep_current(const std::filesystem::path& entry_path,
                                              const std::filesystem::path& executable);

}  // namespace orvex::login_item
