#pragma once
#include "app/command_table.hpp"

// The page's direct HTTP requests ("plugin:http|fetch"): only to URLs on the allow-list,
// redirects never followed, the response streamed to the page's channel as events.
// "plugin:http|fetch_cancel" stops a request by the id the page gave it.
namespace orvex::facilities {

CommandResult http_fetch(const boost::json::object& args, AppState& state);
CommandResult http_fetch_cancel(const boost::json::object& args, AppState& state);

}  // namespace orvex::facilities
