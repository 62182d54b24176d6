#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.hpp"
#include "url/url.hpp"

namespace orvex::net {

// The cloud account service on this machine, for development: host text and port.
struct LoopbackOrigin {
  std::string host;
  std::uint16_t port;
};

// From the environment variable CLOUD_AUTH_URL alone: its host text and port (explicit, else
// the scheme's default) when it parses and its host is a loopback name; none otherwise.
std::optional<LoopbackOrigin> cloud_loopback_origin();
std::optional<LoopbackOrigin> cloud_loopback_origin(std::optional<std::string_view> cloud_auth_url);

// Reads the "endpoint" member of a secret's meta (none when absent or unreadable).
using EndpointReader = std::function<std::optional<std::string>(std::string_view secret_name)>;

// The hosts a credentialed fetch may always reach (the AI providers' API hosts and the
// production account service): deployment values.
std::vector<std::string> fixed_service_hosts();

// The URL rule: which URLs may be fetched, with which credential. Answers the parsed URL, or
// a "url_not_allowed: …" text.
Result<url::Url> checked_url(std::string_view text, std::optional<std::string_view> credential,
                             std::uint16_t runtime_port, const std::optional<LoopbackOrigin>& cloud_origin,
                             const EndpointReader& endpoint_of,
                             const std::vector<std::string>& service_hosts = fixed_service_hosts());

using Headers = std::vector<std::pair<std::string, std::string>>;

// The credential rule: puts the bearer credential (JSON text of the stored record) into
// `headers`, replacing every header of that name; the token never appears in an error.
Result<void> apply_credential(Headers& headers, std::string_view credential_json);

}  // namespace orvex::net
