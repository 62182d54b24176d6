#pragma once
// Every outbound transfer of the runtime starts from this easy handle.
#include <curl/curl.h>

#include <string>

namespace qz {

// The hosts no transfer reaches through a proxy: the loopback addresses and
// "localhost", then the user's own no_proxy list. A proxy named by http_proxy or
// ALL_PROXY must never see a transfer to a local endpoint (it would see the key).
std::string no_proxy_hosts();

// Whether a transfer to `url` also trusts the certificate authority named by
// ORVEX_EXTRA_CA_FILE (a local https stand-in's, handed down by the host): only
// for the loopback names "127.0.0.1", "localhost" and "[::1]", never for another
// host, so that file can never vouch for a provider on the network.
bool trusts_extra_ca(const std::string& url);

// A new easy handle for `url` with loopback kept off any proxy, redirects off, no
// signals and, for a loopback host, the extra authority beside the system store;
// nullptr when libcurl cannot make one.
CURL* open_transfer(const std::string& url);

}  // namespace qz
