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

// A stored AI secret as the runtime key is made from: the credential's JSON text and the
// provider its metadata names ("" when it names none).
struct StoredKey {
  std::string credential_json;
  std::string provider;
};
using KeyReader = std::function<Result<std::optional<StoredKey>>(std::string_view name)>;

// The key the runtime is started with, and the provider it belongs to: the runtime uses a
// key only with its own provider, so a key saved for one service never reaches another.
struct RuntimeKey {
  std::string secret;
  std::string provider;
  bool operator==(const RuntimeKey&) const = default;
};

// The runtime key: none without a name; only the secret "ai" may supply it, and only its
// credential's string `token` becomes the key (any other shape gives no key), with the
// provider of the secret's metadata. A store failure is answered unchanged.
Result<std::optional<RuntimeKey>> resolve_key(std::optional<std::string_view> name, const KeyReader& read);

}  // namespace orvex::runtime
