#pragma once
#include "app/command_table.hpp"

// Opening a link the page hands over ("plugin:opener|open_url") with the desktop's default
// handler, for URLs within the window's granted scope (https only for the main window).
namespace orvex::facilities {

CommandResult open_url(const boost::json::object& args, AppState& state);

}  // namespace orvex::facilities
