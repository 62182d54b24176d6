/*
 * Validates a notification from the page and hands it to the shell with a click action. The check
 * comes first, so a refused text or route never reaches the desktop. The command is answered when
 * the shell reports whether the notification was shown; the click is a separate, later event sent
 * to the page.
 */
#include "app/commands/show_notification.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <utility>

#include "app/app_state.hpp"
#include "result.hpp"
#include "shell/shell.hpp"

namespace orvex {
namespace {

// Notification services show a line or two; longer texts are the page's mistake.
constexpr std::size_t k_max_summary_bytes = 200;
// The limits count bytes, not characters: a summary of 150 two-byte letters is 300 bytes and is
// refused.
constexpr std::size_t k_max_body_bytes = 1'000;
constexpr std::size_t k_max_route_bytes = 200;

// The unsigned parameter matters: with a signed char, UTF-8 bytes from 0x80 up would be negative
// and count as control characters.
bool has_control(std::string_view text) {
  return std::ranges::any_of(text, [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

}  // namespace

// The body may be empty, the summary may not. For the route, "/briefing" passes, while an empty
// string, "briefing" and "//briefing" are refused.
Result<void> check_notification(std::string_view summary, std::string_view body, std::string_view route) {
  if (summary.empty()) return std::unexpected("refused: a notification needs a summary");
  if (summary.size() > k_max_summary_bytes || body.size() > k_max_body_bytes) {
    return std::unexpected("refused: a notification's text is too long");
  }
  // A path of the page's own: one leading slash (two would name another host), no backslash
  // (read as a slash by URL parsers), nothing invisible.
  const bool own_path = route.starts_with('/') && !route.starts_with("//") &&
                        route.find('\\') == std::string_view::npos && !has_control(route) &&
                        route.size() <= k_max_route_bytes;
  if (!own_path) return std::unexpected("refused: a notification opens a path of the app");
  return {};
}

namespace commands {

void show_notification(const boost::json::object& args, AppState& state, CommandDone done) {
  const std::string summary(args.at("summary").get_string());
  const std::string body(args.at("body").get_string());
  const std::string route(args.at("route").get_string());
  if (auto checked = check_notification(summary, body, route); !checked) {
    done(std::unexpected(checked.error()));
    return;
  }
  // A click can come long after this function has returned, so the action keeps the shell pointer
  // and its own copy of the route.
  shell::Shell* shell = state.shell;
  shell::NotificationSpec spec{summary, body, [shell, route] {
                                 shell->show_main();
                                 boost::json::object payload;
                                 payload["route"] = route;
                                 shell->emit_all("notification-activated", boost::json::serialize(payload));
                               }};
  shell->notify(std::move(spec), [done = std::move(done)](Result<void> shown) {
    done(shown ? Result<std::string>("null") : std::unexpected(shown.error()));
  });
}

}  // namespace commands
}  // namespace orvex
