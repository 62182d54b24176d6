#pragma once
#include "app/command_table.hpp"
#include "result.hpp"

namespace orvex::commands {

// {"build":"1","version":"0.2.0"}: members sorted by name; never fails.
Result<std::string> get_app_version(const boost::json::object& args, AppState& state);

// {"cloudAuthUrl": <the resolved URL or null>}; never fails.
Result<std::string> get_app_config(const boost::json::object& args, AppState& state);

}  // namespace orvex::commands
