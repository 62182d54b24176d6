#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.hpp"

namespace orvex::secrets {

// Non-secret metadata shown to the front end, in insertion order (the order carries no
// meaning; a repeated key keeps its first position and its last value when written).
using Meta = std::vector<std::pair<std::string, std::string>>;

// One keychain item: the metadata and the credential, the latter kept as its compact JSON
// text so this header needs no JSON library. Never hand `credential_json` to the page.
struct StoredSecret {
  Meta meta;
  std::string credential_json;
};

// The item's text: {"meta":{…},"credential":…}, meta first, no white space. Fails with the
// JSON parser's message when `credential_json` is not one valid JSON value.
Result<std::string> stored_secret_text(const Meta& meta, std::string_view credential_json);

// Reads an item's text. Both members are required, `meta` must be an object of strings,
// unknown members are ignored. A failure is the parser's message; it never quotes the text.
Result<StoredSecret> parse_stored_secret(std::string_view text);

// The status answer: {"configured":false} when `meta` is empty (absent), otherwise
// {"configured":true,"meta":{…}}.
std::string secret_status_json(const std::optional<Meta>& meta);

}  // namespace orvex::secrets
