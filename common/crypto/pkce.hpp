#pragma once
#include <string>
#include <string_view>

namespace orvex::crypto {

// The PKCE S256 code challenge (RFC 7636): SHA-256 of the verifier's ASCII text, URL-safe
// base64 without padding (43 characters). The sign-in sends it; the stand-in checks it.
std::string pkce_challenge(std::string_view verifier);

}  // namespace orvex::crypto
