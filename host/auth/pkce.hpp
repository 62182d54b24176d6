#pragma once
// The PKCE values of one sign-in attempt (RFC 7636, method S256); the challenge
// itself is crypto/pkce.hpp's.
#include <cstdint>
#include <string>
#include <string_view>

namespace orvex::auth {

// 32 bytes from OpenSSL's CSPRNG in URL-safe base64 without padding: 43
// characters. Used for the code verifier and for the state.
std::string random_token();

// "http://127.0.0.1:<port>/callback".
std::string redirect_uri(std::uint16_t port);

}  // namespace orvex::auth
