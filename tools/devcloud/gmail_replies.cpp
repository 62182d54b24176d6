/*
 * Wraps JSON objects as HTTP replies and breaks query strings into fields. gmail_error builds its
 * body on top of json_reply, while query_fields fills the multimap that first_field searches.
 */
#include "gmail_replies.hpp"

#include <boost/json.hpp>

#include "url/form_urlencoded.hpp"

namespace orvex::devcloud {
namespace json = boost::json;

Response json_reply(unsigned status, const json::object& body) {
  return Response{status, "application/json; charset=UTF-8", json::serialize(body)};
}

Response gmail_error(unsigned status, std::string_view reason, std::string_view message, std::string_view status_name,
                     std::string_view domain) {
  Response reply = json_reply(
      status, {{"error",
                {{"code", status},
                 {"message", message},
                 {"errors", json::array{json::object{{"message", message}, {"domain", domain}, {"reason", reason}}}},
                 {"status", status_name}}}});
  // HTTP requires a challenge header with a 401, so this status alone gets one.
  if (status == 401) reply.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"https://accounts.google.com/\"");
  return reply;
}

std::multimap<std::string, std::string> query_fields(std::string_view query) {
  std::multimap<std::string, std::string> fields;
  for (auto& [name, value] : url::parse_form_urlencoded(query)) fields.emplace(std::move(name), std::move(value));
  return fields;
}

// The pointer refers into `fields` and is valid only while that entry exists. Null means the name
// is absent, which differs from a name given with an empty value.
const std::string* first_field(const std::multimap<std::string, std::string>& fields, std::string_view name) {
  const auto found = fields.find(std::string(name));
  return found == fields.end() ? nullptr : &found->second;
}

}  // namespace orvex::devcloud
