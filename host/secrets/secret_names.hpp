#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "result.hpp"

namespace orvex::secrets {

// The only names the store accepts, compared byte for byte.
inline constexpr std::string_view k_ai = "ai";
inline constexpr std::string_view k_ai_probe = "ai_probe";
inline constexpr std::string_view k_session = "session";

// The canonical name (one of the three above), or the refusal text:
// unknown secret name "<name as a quoted literal>".
Result<std::string_view> resolve_secret_name(std::string_view name);

}  // namespace orvex::secrets
