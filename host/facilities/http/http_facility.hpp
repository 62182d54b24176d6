#pragma once
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include <boost/json/fwd.hpp>

#include "net/http_transfer.hpp"
#include "net/runtime_target.hpp"
#include "result.hpp"
#include "url/url.hpp"

// The page's direct HTTP requests ("plugin:http|fetch"): only to URLs on the allow-list,
// redirects never followed, the response streamed to the page as events.
// "plugin:http|fetch_cancel" stops a request by the id the page gave it.
namespace orvex::facilities {

// Takes one event for the page; false once nobody is listening (the transfer then ends).
using PageSink = std::function<bool(std::string event_json)>;

// The request the page described ({url, method?, headers?, body?}), checked for what a
// page may never send; the error names what is wrong.
Result<net::HttpRequest> http_request_from(const boost::json::object& req);

// Whether the page may send `request`: its URL matches one of `patterns` or is on the
// cloud loopback origin. When it may, `request.url` becomes the checked serialization (the
// only text that reaches the network) and the answer is that URL.
Result<url::Url> http_check_url(net::HttpRequest& request, std::span<const std::string> patterns);

// Sends the checked `request` to `target`, addressed to the runtime with its key when it
// goes there, and streams the response to `send`. With `rid`, http_fetch_cancel(rid) stops
// it meanwhile.
Result<void> http_fetch(net::HttpRequest request, const url::Url& target, const net::RuntimeAccess& runtime,
                        const PageSink& send, std::optional<double> rid);

// Stops the request in flight under `rid`, if any.
void http_fetch_cancel(double rid);

}  // namespace orvex::facilities
