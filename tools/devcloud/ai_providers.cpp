/*
 * Answers AI provider calls locally with fixed replies in each provider's own JSON shape. A
 * request is matched by exact path to a provider, then passes through one shared chain of checks;
 * the first that fails picks a constant refusal, which is written in that provider's error format.
 * A request that passes gets a canned completion naming the model it asked for. The handler keeps
 * no state between requests, and a path it doesn't know yields no value, so the caller can try
 * something else.
 */
#include "ai_providers.hpp"

#include <boost/json.hpp>

#include <strings.h>
#include <chrono>

#include "demo_keys.hpp"
#include "keys.hpp"
#include "orvex/deployment.hpp"
#include "pages.hpp"
#include "url/url.hpp"

namespace orvex::devcloud {
namespace json = boost::json;
namespace {

enum class Provider { minimax, anthropic };

// Why a request is refused, in terms both providers' error bodies can carry.
// MiniMax adds a numeric status code of its own beside the error type.
struct Refusal {
  // Also decides the extra headers that refuse() adds for 405 and 429.
  unsigned status;
  std::string_view type;
  // Written only into MiniMax replies; Anthropic bodies leave it out.
  int minimax_code;
  std::string_view message;
};

constexpr Refusal k_wrong_method{405, "invalid_request_error", 2013, "only POST is supported"};
constexpr Refusal k_missing_key{401, "authentication_error", 1004, "no API key was sent"};
// Differs from k_missing_key in the message alone, so a client that reads just the status, type or
// code can't tell the two apart.
constexpr Refusal k_refused_key{401, "authentication_error", 1004, "invalid API key"};
constexpr Refusal k_rate_limited{429, "rate_limit_error", 1002, "rate limit exceeded, try again later"};
constexpr Refusal k_no_version{400, "invalid_request_error", 2013, "anthropic-version: header is required"};
constexpr Refusal k_not_json{400, "invalid_request_error", 2013, "the request body is not a JSON object"};
constexpr Refusal k_no_model{400, "invalid_request_error", 2013, "model: a model name is required"};
constexpr Refusal k_no_messages{400, "invalid_request_error", 2013, "messages: at least one message is required"};
constexpr Refusal k_no_max_tokens{400, "invalid_request_error", 2013, "max_tokens: a positive integer is required"};

// What the model "says": an empty JSON object, which the set-up screen never
// reads and the runtime takes as "nothing found".
constexpr std::string_view k_reply_text = "{}";

Response json_reply(unsigned status, const json::object& body) {
  return Response{status, "application/json", json::serialize(body)};
}

Response refuse(Provider provider, const Refusal& refusal) {
  json::object body;
  if (provider == Provider::minimax) {
    // The MiniMax body carries the refusal twice, as an error object and as base_resp, so a client
    // may read either. A success uses the same base_resp with status_code 0.
    body = {{"error", {{"type", refusal.type}, {"message", refusal.message}}},
            {"base_resp", {{"status_code", refusal.minimax_code}, {"status_msg", refusal.message}}}};
  } else {
    body = {{"type", "error"}, {"error", {{"type", refusal.type}, {"message", refusal.message}}}};
  }
  Response reply = json_reply(refusal.status, body);
  // HTTP requires a 405 to list the allowed methods. Retry-After is in seconds.
  if (refusal.status == 405) reply.headers.emplace_back("Allow", "POST");
  if (refusal.status == 429) reply.headers.emplace_back("Retry-After", "1");
  return reply;
}

// The key of a MiniMax call: the token of an "Authorization: Bearer" header.
std::string bearer_key(const Request& request) {
  const std::string authorization = request.header("Authorization");
  constexpr std::string_view scheme = "bearer ";
  // The length test comes first, so the comparison stays inside the header and a scheme with no
  // key after it gives an empty key. Case is ignored: "BEARER demo-key" gives "demo-key".
  if (authorization.size() <= scheme.size() || strncasecmp(authorization.data(), scheme.data(), scheme.size()) != 0)
    return {};
  return authorization.substr(scheme.size());
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The id is new for each reply, while the token counts are fixed and only have to add up: 1 + 1 =
// 2.
Response minimax_completion(std::string_view model) {
  return json_reply(
      200, {{"id", "devcloud-" + random_token()},
            {"object", "chat.completion"},
            {"created", now_seconds()},
            {"model", model},
            {"choices", json::array{json::object{{"index", 0},
                                                 {"message", {{"role", "assistant"}, {"content", k_reply_text}}},
                                                 {"finish_reason", "stop"}}}},
            {"usage", {{"prompt_tokens", 1}, {"completion_tokens", 1}, {"total_tokens", 2}}},
            {"base_resp", {{"status_code", 0}, {"status_msg", "success"}}}});
}

Response anthropic_message(std::string_view model) {
  return json_reply(200, {{"id", "msg_devcloud_" + random_token()},
                          {"type", "message"},
                          {"role", "assistant"},
                          {"model", model},
                          {"content", json::array{json::object{{"type", "text"}, {"text", k_reply_text}}}},
                          {"stop_reason", "end_turn"},
                          {"stop_sequence", nullptr},
                          {"usage", {{"input_tokens", 1}, {"output_tokens", 1}}}});
}

bool is_positive_integer(const json::value* value) {
  // Boost.JSON stores an integer as int64 when it fits and as uint64 when it is larger, so both
  // are tested. A missing member (null pointer), 0, -5 and 1.0, which parses as a double, all
  // fail.
  return value && ((value->is_int64() && value->get_int64() > 0) || (value->is_uint64() && value->get_uint64() > 0));
}

// The checks run in the order a provider would: method, key, headers, body.
Response answer(Provider provider, const Request& request) {
  if (request.method != "POST") return refuse(provider, k_wrong_method);
  // The providers send the key in different headers. A key in the other provider's header counts
  // as missing.
  const std::string key = provider == Provider::minimax ? bearer_key(request) : request.header("x-api-key");
  if (key.empty()) return refuse(provider, k_missing_key);
  // The key is judged before the body is read, so a bad key with a broken body gets 401, not 400.
  // The limited key is matched whole: "demo-ratelimited" gives 429, while "demo-ratelimited2" is
  // accepted by its prefix.
  switch (judge_key(key)) {
    case KeyVerdict::refused: return refuse(provider, k_refused_key);
    case KeyVerdict::rate_limited: return refuse(provider, k_rate_limited);
    case KeyVerdict::accepted: break;
  }
  if (provider == Provider::anthropic && request.header("anthropic-version").empty())
    return refuse(provider, k_no_version);

  json::error_code error;
  const json::value body = json::parse(request.body, error);
  // if_object() gives null for valid JSON of another kind, such as an array, so that shares the
  // reply for text that doesn't parse.
  const json::object* fields = error ? nullptr : body.if_object();
  if (!fields) return refuse(provider, k_not_json);
  const json::value* model = fields->if_contains("model");
  if (!model || !model->is_string() || model->get_string().empty()) return refuse(provider, k_no_model);
  const json::value* messages = fields->if_contains("messages");
  // Only the list itself is checked; its entries may have any form.
  if (!messages || !messages->is_array() || messages->get_array().empty()) return refuse(provider, k_no_messages);
  if (provider == Provider::anthropic && !is_positive_integer(fields->if_contains("max_tokens")))
    return refuse(provider, k_no_max_tokens);

  // A view into body, so it must be used before this function returns; both reply builders
  // serialize it at once.
  const std::string_view name = model->get_string();
  return provider == Provider::minimax ? minimax_completion(name) : anthropic_message(name);
}

Response key_page() {
  // The heading ids let a link jump to one provider's section, as in "/keys#minimax".
  return page(200, "Demo AI keys",
              "<p>orvex-devcloud stands in for the AI providers' APIs on this "
              "machine.</p>" +
                  demo_keys_html() +
                  "<h2 id=\"minimax\">MiniMax</h2><p>Paste a demo key into Orvex's "
                  "MiniMax key field.</p><h2 id=\"anthropic\">Anthropic</h2><p>Paste "
                  "a demo key into Orvex's Anthropic key field.</p>");
}

std::string path_of(std::string_view address) {
  auto parsed = url::Url::parse(address);
  // An address that doesn't parse gives an empty path and no error.
  return parsed ? parsed->pathname() : std::string();
}

}  // namespace

// Taken from the same deployment constants that hold the provider URLs, so a change to those URLs
// moves these paths too.
ProviderPaths deployment_provider_paths() {
  return {path_of(deployment::minimax_chat_url), path_of(deployment::anthropic_messages_url)};
}

std::optional<Response> AiProviders::handle(const Request& request) const {
  const std::string_view path = request.path();
  // The method isn't looked at here, because answer() has its own 405 reply. The key page differs:
  // a POST to it falls through to no value.
  if (path == paths_.minimax_chat) return answer(Provider::minimax, request);
  if (path == paths_.anthropic_messages) return answer(Provider::anthropic, request);
  if (path == k_key_page_path && (request.method == "GET" || request.method == "HEAD")) return key_page();
  return std::nullopt;
}

}  // namespace orvex::devcloud
