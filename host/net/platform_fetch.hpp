#pragma once
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

#include "net/fetch_rules.hpp"
#include "net/http_transfer.hpp"
#include "net/runtime_target.hpp"

namespace orvex::net {

// The request the page hands over (`req`).
struct FetchRequest {
  std::string url;
  std::optional<std::string> method;  // used exactly as sent; none = GET
  Headers headers;                    // in the order the page's object lists them
  std::optional<std::string> body;
  std::optional<std::string> credential;  // the name of a stored secret
};

// Decodes `req`; a missing url or a member of the wrong type is the command surface's
// argument error for "req".
std::expected<FetchRequest, std::string> fetch_request_from(const boost::json::object& req);

// What the fetch needs of the secret store: a secret's credential (JSON text; none when not
// stored) and its meta "endpoint".
struct SecretAccess {
  std::function<std::expected<std::optional<std::string>, std::string>(std::string_view name)> credential;
  EndpointReader endpoint;
};

// The credentialed fetch: the URL rule, the stored credential, the request (with the
// runtime's access key when it goes to the runtime); the response streams to `sink` as
// events. Fails (no event sent) with a kind-prefixed text, or the store's text, before the
// response head.
std::expected<void, std::string> run_platform_fetch(const FetchRequest& request, const RuntimeAccess& runtime,
                                                    const SecretAccess& secrets, const EventSink& sink,
                                                    const std::atomic<bool>* cancel = nullptr);

}  // namespace orvex::net
