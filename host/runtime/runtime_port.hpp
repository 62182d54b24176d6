#pragma once
#include <atomic>
#include <cstdint>
#include <string>

namespace orvex {

// The port the local runtime serves on; 0 while none serves. Shared by the supervisor,
// `runtime_base_url` and the credentialed fetch's URL rule.
struct RuntimePort {
  std::atomic<std::uint16_t> port{0};
  std::string access_key;  // sent as "X-Qz-Access-Key" on every request to the runtime's port; empty = none
};

}  // namespace orvex
