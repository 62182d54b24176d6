#pragma once
#include <string>
#include <string_view>

#include "app/command_table.hpp"
#include "result.hpp"

namespace orvex {

// What a click on a notification the page showed opens: a path of the page's own (such as
// "/briefing"), never another address. Checked before anything is shown.
Result<void> check_notification(std::string_view summary, std::string_view body, std::string_view route);

namespace commands {
// Shows a desktop notification with the page's summary and body; a click on it shows the
// main window and sends the page "notification-activated" with {"route": route}.
void show_notification(const boost::json::object& args, AppState& state, CommandDone done);
}  // namespace commands

}  // namespace orvex
