#include "transfer.hpp"

#include <cstdlib>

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

CURL* open_transfer() {
  CURL* curl = curl_easy_init();
  if (!curl) return nullptr;
  static const std::string hosts = no_proxy_hosts();
  curl_easy_setopt(curl, CURLOPT_NOPROXY, hosts.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  return curl;
}

}  // namespace qz
