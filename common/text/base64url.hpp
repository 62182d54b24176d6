/*
 * Offers unpadded URL-safe base64 for byte spans, with a text overload that views the same bytes
 * without copying.
 */
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orvex::text {

// URL-safe base64 ("-" and "_") without padding.
std::string base64url(std::span<const std::uint8_t> bytes);
inline std::string base64url(std::string_view bytes) {
  return base64url(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace orvex::text
