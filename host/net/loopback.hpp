#pragma once
#include <string_view>

namespace orvex::net {

// Exactly the host texts "127.0.0.1", "localhost" and "[::1]" of a parsed URL; other
// addresses of the loopback range, and other spellings, do not count.
inline bool is_loopback_name(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

}  // namespace orvex::net
