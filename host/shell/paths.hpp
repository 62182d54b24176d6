#pragma once
#include <expected>
#include <filesystem>
#include <string>

#include "result.hpp"

namespace orvex::paths {

// Per-user directories named after the application identifier, following the XDG base
// directory rules ($XDG_*_HOME, else the defaults under $HOME). Not created here.
Result<std::filesystem::path> app_data_dir();    // $XDG_DATA_HOME/<app-id>
Result<std::filesystem::path> app_config_dir();  // $XDG_CONFIG_HOME/<app-id>
Result<std::filesystem::path> app_log_dir();     // $XDG_STATE_HOME/<app-id>/logs
Result<std::filesystem::path> autostart_dir();   // $XDG_CONFIG_HOME/autostart

// The running program's path (from /proc/self/exe).
Result<std::filesystem::path> current_exe();

// Resources ship beside the program in a build tree (bin/resources/) and under
// <prefix>/share/orvex once installed (the program in <prefix>/bin/).
Result<std::filesystem::path> resource_dir();

}  // namespace orvex::paths
