#pragma once
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"

namespace orvex::runtime {

// Reads a stored secret's credential as JSON text; none when nothing is stored.
using CredentialReader = std::function<Result<std::optional<std::string>>(std::string_view name)>;

// The runtime key: none without a name; only the secret "ai" may supply it, and only its
// credential's string `token` becomes the key (any other shape gives no key). A store
// failure is answered unchanged.
Result<std::optional<std::string>> resolve_key(std::optional<std::string_view> name, const CredentialReader& read);

}  // namespace orvex::runtime
