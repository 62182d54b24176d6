#pragma once
// Which AI keys the provider stand-ins accept: any key beginning with "demo-",
// except "demo-ratelimited", which is always over its rate limit.
#include <string_view>

namespace orvex::devcloud {

inline constexpr std::string_view k_demo_key_prefix = "demo-";
inline constexpr std::string_view k_rate_limited_key = "demo-ratelimited";
inline constexpr std::string_view k_example_demo_key = "demo-key";

enum class KeyVerdict { accepted, rate_limited, refused };

inline KeyVerdict judge_key(std::string_view key) {
  if (key == k_rate_limited_key) return KeyVerdict::rate_limited;
  return key.starts_with(k_demo_key_prefix) ? KeyVerdict::accepted : KeyVerdict::refused;
}

}  // namespace orvex::devcloud
