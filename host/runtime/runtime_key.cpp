/*
 * Turns the stored "ai" credential into the runtime's key: another name or a failed read is an
 * error, while a missing or unusable credential is simply no key.
 */
#include "runtime/runtime_key.hpp"

#include <boost/json.hpp>

#include "result.hpp"
#include "text/error_kind.hpp"
#include "text/quote.hpp"

namespace orvex::runtime {

Result<std::optional<RuntimeKey>> resolve_key(std::optional<std::string_view> name, const KeyReader& read) {
  if (!name) return std::nullopt;
  if (*name != "ai") {
    return std::unexpected(
        kind_error(ErrorKind::unsupported_credential,
                   "the runtime key may only come from " + text::quoted("ai") + ", not " + text::quoted(*name)));
  }
  auto stored = read("ai");
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::nullopt;
  // With an error code, malformed JSON does not throw but ends as no key, as does {"token": 5}.
  // The token pointer leads into parsed, which must outlive it.
  boost::json::error_code error;
  auto parsed = boost::json::parse((*stored)->credential_json, error);
  const boost::json::object* record = error ? nullptr : parsed.if_object();
  const boost::json::value* token = record ? record->if_contains("token") : nullptr;
  if (!token || !token->is_string()) return std::nullopt;
  return RuntimeKey{std::string(token->get_string()), std::move((*stored)->provider)};
}

}  // namespace orvex::runtime
