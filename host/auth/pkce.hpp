#pragma once
// The PKCE values of one sign-in attempt (RFC 7636, method S256).
#include <cstdint>
#include <string>
#include <string_view>

namespace orvex::auth {

// 32 bytes from OpenSSL's CSPRNG in URL-safe base64 without padding: 43
// characters. Used for the code verifier and for the state.
std::string random_token();

// The S256 challenge: SHA-256 of the verifier's ASCII text, URL-safe base64
// without padding.
std::string code_challenge(std::string_view verifier);

// "http://127.0.0.1:<port>/callback".
std::string redirect_uri(std::uint16_t port);

} // namespace orvex::auth
