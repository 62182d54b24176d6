#pragma once
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "result.hpp"
#include "shell/shell.hpp"

namespace orvex::shell::gtk {

// A status icon published as a StatusNotifierItem on the session bus, with its menu
// served through libdbusmenu. Unlike app-indicator trays, it reports a left click
// (Activate). When no StatusNotifierWatcher is on the bus it logs one line and waits
// for one to appear.
class StatusNotifier {
 public:
  // `on_shown_changed` (UI thread) hears whether a tray shows the icon: false at once when
  // no watcher is on the bus, true once a watcher with a host has taken the item.
  static Result<std::unique_ptr<StatusNotifier>> create(StatusIconSpec spec, GdkPixbuf* icon,
                                                        std::function<void(bool shown)> on_shown_changed);
  virtual ~StatusNotifier() = default;
  // Whether a tray shows the icon, as far as is known yet.
  virtual bool shown() const = 0;
};

}  // namespace orvex::shell::gtk
