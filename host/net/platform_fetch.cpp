/*
 * Takes a page's fetch from JSON to a running transfer. fetch_request_from checks only that
 * members are present and of the right type; run_platform_fetch then judges their values, looks up
 * the credential, builds an HttpRequest and gives it to perform, which streams events to the sink.
 * All refusals here come before perform, so a refused request sends no event.
 */
#include "net/platform_fetch.hpp"

#include <boost/json.hpp>

#include "net/forbidden_request.hpp"
#include "text/error_kind.hpp"
#include "text/quote.hpp"

namespace orvex::net {
namespace json = boost::json;
namespace {

std::string req_error(std::string_view detail) {
  return "invalid argument \"req\" for command \"platform_fetch\": " + std::string(detail);
}

// An optional string member: absent or null is none; any other type is an argument error.
std::expected<std::optional<std::string>, std::string> optional_string(const json::object& req, std::string_view name) {
  const json::value* value = req.if_contains(name);
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_string()) return std::unexpected(req_error("member " + text::quoted(name) + " must be a string"));
  return std::string(value->get_string());
}

}  // namespace

// Unknown members are ignored, and only url is required. An empty url string passes here and is
// left to checked_url.
std::expected<FetchRequest, std::string> fetch_request_from(const json::object& req) {
  FetchRequest request;
  const json::value* url = req.if_contains("url");
  if (!url || !url->is_string()) return std::unexpected(req_error("member \"url\" must be a string"));
  request.url = url->get_string();
  auto method = optional_string(req, "method");
  auto body = optional_string(req, "body");
  auto credential = optional_string(req, "credential");
  for (const auto* member : {&method, &body, &credential}) {
    // This tests the expected, not the optional inside it: an absent member is a success holding
    // nullopt. With several wrong members, the first in the order method, body, credential is
    // reported.
    if (!*member) return std::unexpected(member->error());
  }
  request.method = *method;
  request.body = *body;
  request.credential = *credential;
  if (const json::value* headers = req.if_contains("headers"); headers && !headers->is_null()) {
    if (!headers->is_object()) return std::unexpected(req_error("member \"headers\" must be an object of strings"));
    for (const auto& [name, value] : headers->get_object()) {
      if (!value.is_string()) {
        return std::unexpected(req_error("header " + text::quoted(name) + " must be a string"));
      }
      request.headers.emplace_back(std::string(name), std::string(value.get_string()));
    }
  }
  return request;
}

std::expected<void, std::string> run_platform_fetch(const FetchRequest& request, const RuntimeAccess& runtime,
                                                    const SecretAccess& secrets, const EventSink& sink,
                                                    const std::atomic<bool>* cancel) {
  // The URL is judged before the credential is read, so a refused target returns without calling
  // secrets.credential.
  auto target = checked_url(request.url, request.credential, runtime.port, cloud_loopback_origin(), secrets.endpoint);
  if (!target) return std::unexpected(target.error());

  std::optional<std::string> credential;
  if (request.credential) {
    auto stored = secrets.credential(*request.credential);
    if (!stored) return std::unexpected(stored.error());
    // Two layers: the outer expected has failed if the store did, while an empty optional inside
    // means nothing is stored under that name.
    if (!*stored) {
      return std::unexpected(kind_error(ErrorKind::credential_missing,
                                        "no stored credential " + text::quoted(*request.credential)));
    }
    credential = std::move(**stored);
  }

  HttpRequest http;
  // The serialization of the parsed URL is sent, not the page's own text, so the request goes to
  // what checked_url approved.
  http.url = target->href();
  http.method = request.method.value_or("GET");
  // The method and headers are checked for syntax first, then against the forbidden lists.
  if (!is_method_token(http.method)) return std::unexpected(kind_error(ErrorKind::transport, "bad method"));
  if (is_forbidden_method(http.method)) {
    return std::unexpected(kind_error(ErrorKind::transport, "forbidden method " + text::quoted(http.method)));
  }
  for (const auto& [name, value] : request.headers) {
    if (!is_field_name(name)) {
      return std::unexpected(kind_error(ErrorKind::transport, "invalid header name " + text::quoted(name)));
    }
    if (!is_field_value(value)) {
      return std::unexpected(kind_error(ErrorKind::transport, "invalid value for header " + text::quoted(name)));
    }
    if (is_forbidden_header(name, value)) {
      return std::unexpected(kind_error(ErrorKind::transport, "forbidden header name " + text::quoted(name)));
    }
    http.headers.emplace_back(name, value);
  }
  // This has to follow the page's headers: apply_credential removes those with the same name, so a
  // page cannot override or double the stored credential.
  if (credential) {
    if (auto applied = apply_credential(http.headers, *credential); !applied) return std::unexpected(applied.error());
  }
  http.body = request.body;
  address_runtime(http, *target, runtime);

  auto done = perform(http, sink, cancel);
  // perform fails only when "started" was not sent. A later failure reaches the sink as an "error"
  // event, and this function then returns success.
  if (!done) return std::unexpected(kind_error(ErrorKind::transport, done.error()));
  return {};
}

}  // namespace orvex::net
