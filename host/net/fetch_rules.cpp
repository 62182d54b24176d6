/*
 * Decides whether a fetch may go out, and turns a stored credential into a request header.
 * checked_url parses the target and then follows either the loopback rules or the https rules; in
 * both, stored_endpoint can admit the AI host saved with the named credential. apply_credential is
 * a separate step that works on the header list alone. No state is kept between calls: the rules
 * work from their arguments, and only the cloud_loopback_origin without parameters reads the
 * environment.
 */
#include "net/fetch_rules.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <cstdlib>

#include "net/forbidden_request.hpp"
#include "net/http_transfer.hpp"
#include "net/loopback.hpp"
#include "orvex/deployment.hpp"
#include "text/error_kind.hpp"
#include "text/quote.hpp"

namespace orvex::net {
namespace {

// The "endpoint" stored in the meta of "ai" or "ai_probe", parsed; none for other secrets,
// and when absent, unreadable or without a host.
std::optional<url::Url> stored_endpoint(std::string_view credential, const EndpointReader& endpoint_of) {
  // Calling an empty std::function would throw, so a missing reader counts as no endpoint.
  if ((credential != "ai" && credential != "ai_probe") || !endpoint_of) return std::nullopt;
  auto endpoint = endpoint_of(credential);
  if (!endpoint) return std::nullopt;
  auto parsed = url::Url::parse(*endpoint);
  if (!parsed || !parsed->has_host()) return std::nullopt;
  return std::move(*parsed);
}

std::string not_allowed(std::string_view what) { return kind_error(ErrorKind::url_not_allowed, what); }

std::string lowercase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

// As the default argument of checked_url this runs on each call that passes no list, and builds a
// new vector every time.
std::vector<std::string> fixed_service_hosts() {
  return {std::string(deployment::anthropic_host), std::string(deployment::minimax_host),
          std::string(deployment::cloud_host)};
}

std::optional<LoopbackOrigin> cloud_loopback_origin(std::optional<std::string_view> cloud_auth_url) {
  if (!cloud_auth_url) return std::nullopt;
  auto parsed = url::Url::parse(*cloud_auth_url);
  if (!parsed || !is_loopback_name(parsed->hostname())) return std::nullopt;
  auto port = parsed->port_or_default();
  if (!port) return std::nullopt;
  return LoopbackOrigin{parsed->hostname(), *port};
}

std::optional<LoopbackOrigin> cloud_loopback_origin() {
  const char* value = std::getenv("CLOUD_AUTH_URL");
  // A string_view must not be built from a null pointer, so an unset variable becomes nullopt.
  return cloud_loopback_origin(value ? std::optional<std::string_view>(value) : std::nullopt);
}

std::expected<url::Url, std::string> checked_url(std::string_view text, std::optional<std::string_view> credential,
                                                 std::uint16_t runtime_port,
                                                 const std::optional<LoopbackOrigin>& cloud_origin,
                                                 const EndpointReader& endpoint_of,
                                                 const std::vector<std::string>& service_hosts) {
  auto parsed = url::Url::parse(text);
  if (!parsed) return std::unexpected(not_allowed(parsed.error()));
  const url::Url& target = *parsed;
  if (!target.has_host()) return std::unexpected(not_allowed(target.href()));
  const std::string host = target.hostname();
  const std::string& scheme = target.scheme();

  // Loopback is settled first because plain http is accepted only here. Every path through this
  // block returns, so a loopback host never reaches the https rules below.
  if (is_loopback_name(host)) {
    if (scheme != "http" && scheme != "https") return std::unexpected(not_allowed(target.href()));
    if (!credential) return target;
    // A runtime_port of 0 matches nothing, not even a URL that names port 0.
    if (runtime_port != 0 && target.explicit_port() == runtime_port) return target;
    if (cloud_origin && cloud_origin->host == host && target.port_or_default() == cloud_origin->port) return target;
    // A local AI service: only at exactly the origin stored as that credential's endpoint.
    auto endpoint = stored_endpoint(*credential, endpoint_of);
    if (endpoint && endpoint->scheme() == scheme && endpoint->hostname() == host &&
        endpoint->port_or_default() == target.port_or_default()) {
      return target;
    }
    return std::unexpected(not_allowed("runtime not running"));
  }

  if (scheme != "https") return std::unexpected(not_allowed(target.href()));
  if (std::find(service_hosts.begin(), service_hosts.end(), host) != service_hosts.end()) return target;
  if (credential) {
    // stored_endpoint gives none for names other than "ai" and "ai_probe", so any other credential
    // can reach only service_hosts over https.
    auto endpoint = stored_endpoint(*credential, endpoint_of);
    if (endpoint && endpoint->hostname() == host) return target;
  }
  return std::unexpected(not_allowed(target.href()));
}

std::expected<void, std::string> apply_credential(Headers& headers, std::string_view credential_json) {
  boost::json::error_code error;
  auto parsed = boost::json::parse(credential_json, error);
  // Text that does not parse, or is not an object, leaves record null. Every member then reads as
  // missing, and the kind check below reports it with an empty kind.
  const boost::json::object* record = error ? nullptr : parsed.if_object();
  auto member = [&](std::string_view name) -> const boost::json::string* {
    const boost::json::value* value = record ? record->if_contains(name) : nullptr;
    return value ? value->if_string() : nullptr;
  };

  const boost::json::string* kind = member("kind");
  if (!kind || *kind != "bearer") {
    return std::unexpected(kind_error(ErrorKind::unsupported_credential,
                                      "kind " + text::quoted(kind ? std::string_view(*kind) : std::string_view()) +
                                          " (bearer is the only shape today; #248)"));
  }
  const boost::json::string* token = member("token");
  if (!token) return std::unexpected(kind_error(ErrorKind::unsupported_credential, "bearer credential missing token"));
  const boost::json::string* header = member("header");
  const boost::json::string* scheme = member("scheme");
  const std::string name = header ? std::string(*header) : "Authorization";
  const std::string word = scheme ? std::string(*scheme) : "Bearer";
  // Token "abc" with no scheme member gives "Bearer abc"; an empty scheme gives the bare "abc",
  // with no leading space.
  std::string value = word.empty() ? std::string(*token) : word + " " + std::string(*token);

  // The three checks run before headers is touched, so a failure leaves the caller's list as it
  // was.
  if (!is_field_name(name)) {
    return std::unexpected(kind_error(ErrorKind::unsupported_credential, "invalid header name " + text::quoted(name)));
  }
  // The value is passed too, because a method-override header is forbidden only for certain
  // values.
  if (is_forbidden_header(name, value)) {
    return std::unexpected(
        kind_error(ErrorKind::unsupported_credential, "forbidden header name " + text::quoted(name)));
  }
  if (!is_field_value(value)) {
    return std::unexpected(kind_error(ErrorKind::unsupported_credential, "token is not a valid header value"));
  }
  const std::string lower = lowercase(name);
  // Header names ignore letter case, so an "AUTHORIZATION" already in the list is removed as well,
  // and exactly one header of this name remains.
  std::erase_if(headers, [&](const auto& pair) { return lowercase(pair.first) == lower; });
  headers.emplace_back(lower, std::move(value));
  return {};
}

}  // namespace orvex::net
