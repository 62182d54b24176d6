/*
 * Matches the name against the known constants and returns the constant itself, so the result
 * never views the caller's buffer.
 */
#include "secrets/secret_names.hpp"

#include "result.hpp"
#include "text/quote.hpp"

namespace orvex::secrets {

Result<std::string_view> resolve_secret_name(std::string_view name) {
  for (std::string_view known : {k_ai, k_ai_probe, k_session}) {
    if (name == known) return known;
  }
  return std::unexpected("unknown secret name " + text::quoted(name));
}

}  // namespace orvex::secrets
