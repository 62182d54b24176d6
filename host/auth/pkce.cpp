#include "auth/pkce.hpp"

#include <openssl/sha.h>

#include <array>

#include "text/base64url.hpp"
#include "text/random_token.hpp"

namespace orvex::auth {

std::string random_token() { return text::random_token(); }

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
