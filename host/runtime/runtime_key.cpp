#include "runtime/runtime_key.hpp"

#include <boost/json.hpp>

#include "result.hpp"
#include "text/error_kind.hpp"
#include "text/quote.hpp"

namespace orvex::runtime {

Result<std::optional<std::string>> resolve_key(std::optional<std::string_view> name, const CredentialReader& read) {
  if (!name) return std::nullopt;
  if (*name != "ai") {
    return std::unexpected(
        kind_error(ErrorKind::unsupported_credential,
                   "the runtime key may only come from " + text::quoted("ai") + ", not " + text::quoted(*name)));
  }
  auto credential = read("ai");
  if (!credential) return std::unexpected(credential.error());
  if (!*credential) return std::nullopt;
  boost::json::error_code error;
  auto parsed = boost::json::parse(**credential, error);
  const boost::json::object* record = error ? nullptr : parsed.if_object();
  const boost::json::value* token = record ? record->if_contains("token") : nullptr;
  if (!token || !token->is_string()) return std::nullopt;
  return std::string(token->get_string());
}

}  // namespace orvex::runtime
