#pragma once
#include <functional>
#include <memory>

#include "result.hpp"
#include "shell/shell.hpp"

namespace orvex::shell::gtk {

// Desktop notifications through org.freedesktop.Notifications on the session bus. It keeps
// one notification at a time: a new one replaces the one shown before, and only the current
// one's activation is reported. Used on the UI thread only.
class DesktopNotifications {
 public:
  DesktopNotifications();
  ~DesktopNotifications();
  DesktopNotifications(const DesktopNotifications&) = delete;
  DesktopNotifications& operator=(const DesktopNotifications&) = delete;

  void show(NotificationSpec spec, std::function<void(Result<void>)> done);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace orvex::shell::gtk
