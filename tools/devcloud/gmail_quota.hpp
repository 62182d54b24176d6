#pragma once
// Gmail's per-user quota: each call costs quota units, and the units spent in
// any one second may not pass a limit (250 for Gmail). A call past it is
// refused and costs nothing.
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace orvex::devcloud {

// What the calls cost, in Gmail's units.
inline constexpr unsigned k_units_message_get = 5;
inline constexpr unsigned k_units_message_list = 5;
inline constexpr unsigned k_units_history_list = 2;
inline constexpr unsigned k_units_get_profile = 1;
inline constexpr unsigned k_gmail_units_per_second = 250;

class GmailQuota {
 public:
  using Clock = std::chrono::steady_clock;
  explicit GmailQuota(unsigned units_per_second) : units_per_second_(units_per_second) {}

  // Spends `units` now and answers nothing if the last second leaves room for
  // them; otherwise spends nothing and answers the moment they would fit.
  std::optional<Clock::time_point> spend(unsigned units);

 private:
  unsigned units_per_second_;
  std::mutex mutex_;
  std::deque<std::pair<Clock::time_point, unsigned>> spent_;
  unsigned in_window_ = 0;
};

}  // namespace orvex::devcloud
