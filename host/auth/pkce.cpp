/*
 * Supplies an attempt's random values and builds the redirect address that the loopback listener
 * answers.
 */
#include "auth/pkce.hpp"

#include "text/random_token.hpp"

namespace orvex::auth {

std::string random_token() { return text::random_token(); }

std::string redirect_uri(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/callback"; }

}  // namespace orvex::auth
