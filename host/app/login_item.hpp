#pragma once
#include <expected>
#include <filesystem>
#include <string>

namespace orvex::login_item {

// Component-wise prefix test: "/usr/local/bin/orvex" is under "/usr/local", but
// "/usr/localx/bin/orvex" is not.
bool is_under(const std::filesystem::path& path, const std::filesystem::path& prefix);

// The XDG autostart entry that starts the application hidden at login.
std::string autostart_entry(const std::filesystem::path& executable);

// Whether an entry exists at `entry_path`; a readable entry that is not disabled counts.
bool is_enabled(const std::filesystem::path& entry_path);

// Writes the entry (creating its directory). Never overwrites an existing file.
std::expected<void, std::string> enable(const std::filesystem::path& entry_path,
                                        const std::filesystem::path& executable);

}  // namespace orvex::login_item
