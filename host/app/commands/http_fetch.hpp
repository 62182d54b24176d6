#pragma once
#include "app/command_table.hpp"
#include "result.hpp"

// The page's HTTP facility ("plugin:http|fetch", "plugin:http|fetch_cancel"): the URL scope
// granted to the main window, the runtime's address and the page's channel, handed to
// facilities/http.
namespace orvex::commands {

Result<std::string> http_fetch(const boost::json::object& args, AppState& state);
Result<std::string> http_fetch_cancel(const boost::json::object& args, AppState& state);

}  // namespace orvex::commands
