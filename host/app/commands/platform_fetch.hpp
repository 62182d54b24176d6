#pragma once
#include "app/command_table.hpp"
#include "result.hpp"

namespace orvex::commands {

// The credentialed fetch: answers null once the response has streamed to the page's
// channel `onEvent`, or an error text when the request fails before its head arrives.
Result<std::string> platform_fetch(const boost::json::object& args, AppState& state);

}  // namespace orvex::commands
