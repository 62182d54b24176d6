#pragma once
#include <string>

namespace orvex::text {

// 32 bytes from OpenSSL's CSPRNG in URL-safe base64 without padding: 43 characters.
// Throws std::runtime_error when the system's random source is gone (nothing safe can be
// drawn then).
std::string random_token();

}  // namespace orvex::text
