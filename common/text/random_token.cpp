/*
 * Draws random bytes from OpenSSL and returns them as URL-safe text.
 */
#include "text/random_token.hpp"

#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <stdexcept>

#include "text/base64url.hpp"

namespace orvex::text {

std::string random_token() {
  std::array<std::uint8_t, 32> bytes{};
  // Without this check a failed draw could turn the zero-filled array into a token.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("random source unavailable");
  }
  return base64url(bytes);
}

}  // namespace orvex::text
