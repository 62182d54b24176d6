#pragma once
// Every outbound transfer of the runtime starts from this easy handle.
#include <curl/curl.h>

#include <string>

namespace qz {

// The hosts no transfer reaches through a proxy: the loopback addresses and
// "localhost", then the user's own no_proxy list. A proxy named by http_proxy or
// ALL_PROXY must never see a transfer to a local endpoint (it would see the key).
std::string no_proxy_hosts();

// A new easy handle with loopback kept off any proxy, redirects off and no
// signals; nullptr when libcurl cannot make one.
CURL* open_transfer();

}  // namespace qz
