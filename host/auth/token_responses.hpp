#pragma once
// The token requests' forms and the token endpoints' answers. Only the JSON
// body decides: the HTTP status is never consulted.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.hpp"

namespace orvex::auth {

inline constexpr std::string_view k_client_id = "orvex-desktop";

// The code exchange's form pairs, in order: grant_type, code, code_verifier,
// client_id, redirect_uri.
std::vector<std::pair<std::string, std::string>> token_form(std::string_view redirect_uri, std::string_view code,
                                                            std::string_view verifier);

// The access token from the code exchange's body. Errors: "invalid token
// response: <parser message>", "token endpoint returned <error>:
// <description>", "token response missing access_token".
Result<std::string> parse_token_response(std::string_view body);

// The session token from the native-token exchange's body. Errors: "invalid
// native-token response: <parser message>", "native token endpoint returned
// <error>: <description>", "native-token response missing token".
Result<std::string> parse_native_token_response(std::string_view body);

// The native-token request's body: {"access_token":…}.
std::string native_token_body(std::string_view access_token);

// The secret "session"'s credential: {"kind":"bearer","token":…}.
std::string session_credential(std::string_view session_token);

}  // namespace orvex::auth
