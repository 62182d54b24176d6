#include "gmail_quota.hpp"

namespace orvex::devcloud {

std::optional<GmailQuota::Clock::time_point> GmailQuota::spend(unsigned units) {
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  while (!spent_.empty() && spent_.front().first <= now - std::chrono::seconds(1)) {
    in_window_ -= spent_.front().second;
    spent_.pop_front();
  }
  if (in_window_ + units <= units_per_second_) {
    spent_.emplace_back(now, units);
    in_window_ += units;
    return std::nullopt;
  }
  // The units fit once enough of the oldest spending has left the window.
  unsigned freed = 0;
  for (const auto& [at, spent] : spent_) {
    freed += spent;
    if (in_window_ - freed + units <= units_per_second_) return at + std::chrono::seconds(1);
  }
  return now + std::chrono::seconds(1);
}

}  // namespace orvex::devcloud
