#include "transfer.hpp"

#include <cstdlib>
#include <string_view>

namespace qz {

std::string no_proxy_hosts() {
  std::string hosts = "127.0.0.0/8,localhost,::1";
  // The option replaces the environment's list, so that list is carried over. libcurl
  // reads no_proxy before NO_PROXY, and "*" means every host only when it stands alone.
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    const char* user = std::getenv(name);
    if (!user || !*user) continue;
    if (std::string(user) == "*") return "*";
    return hosts + "," + user;
  }
  return hosts;
}

bool trusts_extra_ca(const std::string& url) {
  CURLU* parsed = curl_url();
  if (!parsed) return false;
  bool loopback = false;
  char* host = nullptr;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    const std::string_view name(host);
    loopback = name == "127.0.0.1" || name == "localhost" || name == "[::1]";
  }
  curl_free(host);
  curl_url_cleanup(parsed);
  return loopback;
}

CURL* open_transfer(const std::string& url) {
  CURL* curl = curl_easy_init();
  if (!curl) return nullptr;
  static const std::string hosts = no_proxy_hosts();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, hosts.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Beside the system store, not instead of it: CAINFO names the extra file and CAPATH
  // keeps Debian's directory of trusted authorities.
  if (const char* extra_ca = std::getenv("ORVEX_EXTRA_CA_FILE"); extra_ca && *extra_ca && trusts_extra_ca(url)) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, extra_ca);
    curl_easy_setopt(curl, CURLOPT_CAPATH, "/etc/ssl/certs");
  }
  return curl;
}

}  // namespace qz
