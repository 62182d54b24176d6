#include "auth/pkce.hpp"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <stdexcept>

#include "text/base64url.hpp"

namespace orvex::auth {

std::string random_token() {
  std::array<std::uint8_t, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    // The system's random source is gone; nothing safe can be drawn.
    throw std::runtime_error("random source unavailable");
  }
  return text::base64url(bytes);
}

std::string code_challenge(std::string_view verifier) {
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char *>(verifier.data()),
         verifier.size(), digest.data());
  return text::base64url(digest);
}

std::string redirect_uri(std::uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/callback";
}

} // namespace orvex::auth
