#pragma once
// Where a libcurl transfer of the host may connect, and whom it trusts: loopback never goes
// through a proxy, "localhost" (and anything addressed to the runtime) connects to 127.0.0.1
// where our loopback servers listen rather than to whatever holds [::1], and the certificate
// authority of ORVEX_EXTRA_CA_FILE is trusted for loopback hosts alone. Header-only because
// the sign-in's token client, a library of its own, applies the same rules.
#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "net/loopback.hpp"
#include "url/url.hpp"

namespace orvex::net {

// Owns the lists libcurl reads during the transfer; keep it alive until the transfer ends.
using CurlList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// Hosts that never go through a proxy: the loopback range and names, then whatever the
// user's own no_proxy lists (setting the option replaces the variable, so it is carried over).
inline std::string no_proxy_hosts() {
  const char* user = std::getenv("no_proxy");
  if (!user || !*user) user = std::getenv("NO_PROXY");
  if (user && std::string_view(user) == "*") return "*";
  std::string hosts = "localhost,127.0.0.0/8,::1";
  if (user && *user) hosts += std::string(",") + user;
  return hosts;
}

// Applies the rules to `curl` for a transfer to `target`. `to_runtime`: the request is for the
// runtime's port, which listens on 127.0.0.1 only, whichever loopback name the URL uses.
[[nodiscard]] inline CurlList apply_transport_policy(CURL* curl, const url::Url& target, bool to_runtime = false) {
  CurlList connect_to(nullptr, &curl_slist_free_all);
  const std::string no_proxy = no_proxy_hosts();
  curl_easy_setopt(curl, CURLOPT_NOPROXY, no_proxy.c_str());  // libcurl copies option strings
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  const std::string host = target.hostname();
  if (!is_loopback_name(host)) return connect_to;

  if (to_runtime || host == "localhost") {
    // Any host, any port: connect to 127.0.0.1 on the URL's port; Host header and TLS name
    // stay the URL's.
    connect_to.reset(curl_slist_append(nullptr, "::127.0.0.1:"));
    curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect_to.get());
  }
  // A local https stand-in's certificate authority, beside the system's; other hosts use
  // the system store alone.
  if (const char* extra_ca = std::getenv("ORVEX_EXTRA_CA_FILE"); extra_ca && *extra_ca) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, extra_ca);
    curl_easy_setopt(curl, CURLOPT_CAPATH, "/etc/ssl/certs");
  }
  return connect_to;
}

}  // namespace orvex::net
