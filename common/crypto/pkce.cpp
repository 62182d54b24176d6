/*
 * Hashes the verifier's bytes with SHA-256 and encodes the raw 32-byte digest, not its hex text,
 * as URL-safe base64.
 */
#include "crypto/pkce.hpp"

#include <openssl/sha.h>

#include <array>
#include <cstdint>

#include "text/base64url.hpp"

namespace orvex::crypto {

std::string pkce_challenge(std::string_view verifier) {
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
  return text::base64url(digest);
}

}  // namespace orvex::crypto
