#pragma once
#include <atomic>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "result.hpp"

namespace orvex::net {

struct HttpRequest {
  std::string url;
  std::string method = "GET";
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::optional<std::string> body;                           // sent as given; no content type added
  bool to_runtime = false;  // for the runtime's port: connect to 127.0.0.1, whatever the loopback name
};

// Receives the response as compact JSON event texts, in order:
//   {"event":"started","data":{"status":200,"headers":[["name","value"],…]}}
//   {"event":"chunk","data":{"base64":"…"}}   (as the network delivers them; chunk_event.hpp)
//   {"event":"finished"}  or  {"event":"error","data":{"message":"…"}}
using EventSink = std::function<void(std::string event_json)>;

// Performs one request with a fresh libcurl handle: redirects never followed, connection
// set-up bounded (30 s), no limit on the whole transfer (streamed answers can run for
// minutes), the transport policy of transport_policy.hpp applied. `request.url` must be a
// checked serialization: it is what libcurl connects to. "started" goes out as soon as the
// final (non-1xx) response head has arrived. A failure before that is the answer's error
// (the client's text, no event sent); a failure after it is an "error" event and the answer
// is success. Setting `cancel` stops the transfer as soon as libcurl next reports progress.
Result<void> perform(const HttpRequest& request, const EventSink& sink, const std::atomic<bool>* cancel = nullptr);

// Stops every transfer in progress, and any started later, at its next progress report
// (the application is exiting).
void abort_transfers();

// Whether `name` is an HTTP field name (token characters) and `value` a field value
// (no control characters but horizontal tab, no DEL).
bool is_field_name(std::string_view name);
bool is_field_value(std::string_view value);
// Whether `method` is an HTTP method token.
bool is_method_token(std::string_view method);

}  // namespace orvex::net
