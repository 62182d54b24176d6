#include "gmail_api.hpp"

#include <boost/json.hpp>

#include <charconv>
#include <map>
#include <string>

#include "gmail_mailbox.hpp"
#include "url/form_urlencoded.hpp"

namespace orvex::devcloud {
namespace json = boost::json;
namespace {

constexpr std::size_t k_default_results = 100;
constexpr std::size_t k_most_results = 500;

Reply json_reply(unsigned status, const json::object &body) {
  return Reply{status,
               {{"Content-Type", "application/json; charset=UTF-8"}},
               json::serialize(body)};
}

// Gmail's error body: {"error": {code, message, errors: [{reason, ...}],
// status}}.
Reply gmail_error(unsigned status, std::string_view reason,
                  std::string_view message, std::string_view status_name) {
  Reply reply = json_reply(
      status, {{"error",
                {{"code", status},
                 {"message", message},
                 {"errors", json::array{json::object{{"message", message},
                                                     {"domain", "global"},
                                                     {"reason", reason}}}},
                 {"status", status_name}}}});
  if (status == 401)
    reply.headers.emplace_back("WWW-Authenticate",
                               "Bearer realm=\"https://accounts.google.com/\"");
  return reply;
}

std::map<std::string, std::string> query_of(std::string_view text) {
  std::map<std::string, std::string> fields;
  for (auto &[name, value] : url::parse_form_urlencoded(text))
    fields.emplace(std::move(name), std::move(value));
  return fields;
}

std::string bearer(const Request &request) {
  const std::string authorization = request.header("Authorization");
  constexpr std::string_view prefix = "Bearer ";
  if (authorization.size() <= prefix.size() ||
      !authorization.starts_with(prefix))
    return {};
  return authorization.substr(prefix.size());
}

Reply list(const std::map<std::string, std::string> &query) {
  std::size_t wanted = k_default_results;
  if (auto found = query.find("maxResults"); found != query.end()) {
    const std::string &text = found->second;
    auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), wanted);
    if (error != std::errc() || end != text.data() + text.size() || wanted == 0)
      return gmail_error(400, "invalidArgument", "Invalid value for maxResults",
                         "INVALID_ARGUMENT");
    wanted = std::min(wanted, k_most_results);
  }
  json::array messages;
  for (const json::object &message : gmail_mailbox()) {
    if (messages.size() == wanted)
      break;
    messages.push_back(json::object{{"id", message.at("id")},
                                    {"threadId", message.at("threadId")}});
  }
  // Gmail leaves "messages" out of an empty list.
  json::object body;
  if (!messages.empty())
    body["messages"] = messages;
  body["resultSizeEstimate"] = messages.size();
  return json_reply(200, body);
}

Reply get(std::string_view id,
          const std::map<std::string, std::string> &query) {
  if (auto format = query.find("format");
      format != query.end() && format->second != "full")
    return gmail_error(400, "invalidArgument",
                       "This stand-in answers format=full only",
                       "INVALID_ARGUMENT");
  for (const json::object &message : gmail_mailbox())
    if (message.at("id").as_string() == id)
      return json_reply(200, message);
  return gmail_error(404, "notFound", "Requested entity was not found.",
                     "NOT_FOUND");
}

} // namespace

std::optional<Reply> GmailApi::handle(const Request &request) const {
  std::string_view path = request.path();
  if (!path.starts_with(k_gmail_base))
    return std::nullopt;
  if (request.method != "GET")
    return gmail_error(405, "methodNotAllowed",
                       "This stand-in answers GET only", "INVALID_ARGUMENT");
  const std::string token = bearer(request);
  if (token.empty() || !token_valid_(token))
    return gmail_error(401, "authError",
                       "Request had invalid authentication credentials.",
                       "UNAUTHENTICATED");

  path.remove_prefix(k_gmail_base.size());
  if (!path.starts_with("me/"))
    return gmail_error(403, "forbidden", "Delegation denied for this user",
                       "PERMISSION_DENIED");
  path.remove_prefix(3);
  const auto query = query_of(request.query());
  if (path == "messages")
    return list(query);
  constexpr std::string_view messages = "messages/";
  if (path.starts_with(messages) && path.size() > messages.size() &&
      path.find('/', messages.size()) == std::string_view::npos)
    return get(path.substr(messages.size()), query);
  return gmail_error(404, "notFound", "Requested entity was not found.",
                     "NOT_FOUND");
}

} // namespace orvex::devcloud
