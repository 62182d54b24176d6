/*
 * Turns metadata and a credential into the one JSON text that a keychain item holds, and reads
 * that text back. Both directions go through `parse_json`, so malformed input returns as an error
 * with a position. The credential is parsed and serialized again each way, which checks its syntax
 * and drops white space without looking at its meaning.
 */
#include "secrets/stored_secret.hpp"

#include <fmt/format.h>
#include <boost/json.hpp>

#include "result.hpp"

namespace orvex::secrets {
namespace json = boost::json;
namespace {

json::object meta_object(const Meta& meta) {
  json::object object;
  for (const auto& [key, value] : meta) object[key] = value;
  return object;
}

// The parser's message with the place it stopped, counted in lines and columns of the text.
std::string syntax_error(std::string_view text, std::size_t offset, const boost::system::error_code& ec) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return fmt::format("{} at line {} column {}", ec.message(), line, column);
}

Result<json::value> parse_json(std::string_view text) {
  json::stream_parser parser;
  boost::system::error_code ec;
  const std::size_t consumed = parser.write(text.data(), text.size(), ec);
  // `write` accepts a text that merely stops early, such as `{"a":1`; only `finish` reports it as
  // incomplete.
  if (!ec) parser.finish(ec);
  if (ec) return std::unexpected(syntax_error(text, consumed, ec));
  return parser.release();
}

}  // namespace

Result<std::string> stored_secret_text(const Meta& meta, std::string_view credential_json) {
  auto credential = parse_json(credential_json);
  if (!credential) return std::unexpected(credential.error());
  json::object record;
  record["meta"] = meta_object(meta);
  record["credential"] = std::move(*credential);
  return json::serialize(record);
}

Result<StoredSecret> parse_stored_secret(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return std::unexpected(parsed.error());
  // The pointers from here on look into `parsed`, which must stay alive and unchanged until the
  // credential is serialized.
  const json::object* record = parsed->if_object();
  if (!record) return std::unexpected("invalid type: expected a JSON object");
  const json::value* meta = record->if_contains("meta");
  if (!meta) return std::unexpected("missing field `meta`");
  const json::value* credential = record->if_contains("credential");
  if (!credential) return std::unexpected("missing field `credential`");
  const json::object* meta_members = meta->if_object();
  if (!meta_members) return std::unexpected("invalid type: `meta` must be an object");

  StoredSecret secret;
  secret.meta.reserve(meta_members->size());
  for (const auto& member : *meta_members) {
    const json::string* value = member.value().if_string();
    if (!value) return std::unexpected("invalid type: the values of `meta` must be strings");
    secret.meta.emplace_back(std::string(member.key()), std::string(*value));
  }
  secret.credential_json = json::serialize(*credential);
  return secret;
}

std::string secret_status_json(const std::optional<Meta>& meta) {
  json::object status;
  // Presence decides, not content: metadata that is there but has no entries gives
  // {"configured":true,"meta":{}}.
  status["configured"] = meta.has_value();
  if (meta) status["meta"] = meta_object(*meta);
  return json::serialize(status);
}

}  // namespace orvex::secrets
