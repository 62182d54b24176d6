#pragma once
#include "app/command_table.hpp"
#include "result.hpp"

namespace orvex::commands {

// "plugin:opener|open_url" {url}: the main window's granted URL scope and the desktop's
// opener, handed to facilities/opener.
Result<std::string> open_url(const boost::json::object& args, AppState& state);

}  // namespace orvex::commands
