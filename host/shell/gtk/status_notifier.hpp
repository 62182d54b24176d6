#pragma once
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <expected>
#include <memory>
#include <string>

#include "shell/shell.hpp"

namespace orvex::shell::gtk {

// A status icon published as a StatusNotifierItem on the session bus, with its menu
// served through libdbusmenu. Unlike app-indicator trays, it reports a left click
// (Activate). When no StatusNotifierWatcher is on the bus it logs one line and waits
// for one to appear.
class StatusNotifier {
 public:
  static std::expected<std::unique_ptr<StatusNotifier>, std::string> create(StatusIconSpec spec, GdkPixbuf* icon);
  virtual ~StatusNotifier() = default;
};

}  // namespace orvex::shell::gtk
