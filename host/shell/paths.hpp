#pragma once
#include <expected>
#include <filesystem>
#include <string>

namespace orvex::paths {

// Per-user directories named after the application identifier, following the XDG base
// directory rules ($XDG_*_HOME, else the defaults under $HOME). Not created here.
std::expected<std::filesystem::path, std::string> app_data_dir();    // $XDG_DATA_HOME/<app-id>
std::expected<std::filesystem::path, std::string> app_config_dir();  // $XDG_CONFIG_HOME/<app-id>
std::expected<std::filesystem::path, std::string> app_log_dir();     // $XDG_STATE_HOME/<app-id>/logs
std::expected<std::filesystem::path, std::string> autostart_dir();   // $XDG_CONFIG_HOME/autostart

// The running program's path (from /proc/self/exe).
std::expected<std::filesystem::path, std::string> current_exe();

// Resources ship beside the program in a build tree (bin/resources/) and under
// <prefix>/share/orvex once installed (the program in <prefix>/bin/).
std::expected<std::filesystem::path, std::string> resource_dir();

}  // namespace orvex::paths
