#pragma once
#include <span>
#include <string_view>

namespace orvex {

// What the command line asks for. Unknown arguments are ignored.
struct LaunchOptions {
  bool hidden = false;      // "--hidden": start without showing the window (login item)
  bool automation = false;  // "--automation": let WebKitWebDriver drive the window
};

LaunchOptions parse_launch_options(std::span<const std::string_view> arguments);

}  // namespace orvex
