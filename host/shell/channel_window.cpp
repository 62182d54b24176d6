/*
 * Keeps a byte count that senders raise in acquire and release lowers, waking the waiting senders
 * to check the limit again.
 */
#include "shell/channel_window.hpp"

#include <chrono>

namespace orvex::shell {

bool ChannelWindow::acquire(std::size_t size, bool may_wait, const std::function<bool()>& alive) {
  std::unique_lock lock(mutex_);
  if (may_wait) {
    while (in_flight_ > limit_ && alive()) drained_.wait_for(lock, std::chrono::milliseconds(50));
    if (!alive()) return false;
  }
  // The limit is tested before adding: with limit 100 and 90 in flight, 50 more pass and leave
  // 140.
  in_flight_ += size;
  return true;
}

void ChannelWindow::release(std::size_t size) {
  {
    std::lock_guard lock(mutex_);
    in_flight_ -= size;
  }
  drained_.notify_all();
}

std::size_t ChannelWindow::in_flight() const {
  std::lock_guard lock(mutex_);
  return in_flight_;
}

}  // namespace orvex::shell
