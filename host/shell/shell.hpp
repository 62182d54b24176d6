#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"
#include "shell/page_channel.hpp"

namespace orvex::shell {

// Answers one bridge call; callable once, from any thread.
using Reply = std::function<void(std::string envelope_json)>;

// What the shell tells the application. Every callback runs on the UI thread.
struct ShellEvents {
  std::function<bool()> on_ready;         // the event loop is ready: run set-up (once); false = fatal
  std::function<void()> on_first_screen;  // once: the page showed its first screen (or took too long)
  std::function<void()> on_reopen;        // the user launched the application again
  std::function<void()> on_exit;          // an exit was requested or is happening (may repeat)
  std::function<void(std::string_view message, Reply reply)> on_invoke;  // a call from the main page
};

struct ShellOptions {
  bool automation = false;                    // let WebKitWebDriver drive the window
  std::optional<std::string> dev_server_url;  // load the page from a development server
};

struct WindowSpec {
  std::string label;
  std::string title;
  int width = 0, height = 0, min_width = 0, min_height = 0;
  bool visible = true;
};

struct MenuItemSpec {
  std::string id;
  std::string text;
};

struct StatusIconSpec {
  std::string tooltip;
  std::vector<MenuItemSpec> menu;
  std::function<void(std::string_view id)> on_menu;  // UI thread
  std::function<void()> on_activate;                 // left click, UI thread
};

struct NotificationSpec {
  std::string summary;
  std::string body;
  std::function<void()> on_activate;  // the user clicked the notification, UI thread
};

// The desktop shell seam: window, web view, status icon, page bridge. The GTK backend is
// the only code that sees GTK or WebKit types.
class Shell {
 public:
  virtual ~Shell() = default;

  // Runs the event loop until the application quits; answers the exit status.
  virtual int run(ShellEvents events) = 0;

  virtual Result<void> create_main_window(const WindowSpec& spec) = 0;
  virtual Result<void> create_status_icon(StatusIconSpec spec) = 0;

  // Show, de-iconify, focus and ask for attention. Any thread; nothing reported.
  virtual void show_main() = 0;
  // Ends the event loop. Any thread.
  virtual void quit() = 0;
  // Sends an event to every window's page. Any thread.
  virtual void emit_all(std::string_view event, std::string payload_json) = 0;
  // The main page's channel with this id (from an argument the page passed).
  virtual PageChannel channel(std::uint64_t id) = 0;
  // Opens a URI with the desktop's default handler. UI thread.
  virtual Result<void> open_uri(const std::string& uri) = 0;
  // Shows a desktop notification in place of the one this shell showed before; `done`
  // hears (on the UI thread) whether the desktop's notification service took it. Any thread.
  virtual void notify(NotificationSpec spec, std::function<void(Result<void>)> done) = 0;
};

std::unique_ptr<Shell> make_gtk_shell(const ShellOptions& options);

}  // namespace orvex::shell
