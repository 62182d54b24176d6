/*
 * Decides by host name and port whether a request goes to the local runtime, and if so marks it
 * and swaps in the host's own access key.
 */
#include "net/runtime_target.hpp"

#include <strings.h>

#include <string>

#include "net/loopback.hpp"

namespace orvex::net {

constexpr std::string_view k_access_key_header = "X-Qz-Access-Key";

bool is_runtime_target(const url::Url& target, std::uint16_t runtime_port) {
  return runtime_port != 0 && is_loopback_name(target.hostname()) && target.port_or_default() == runtime_port;
}

void address_runtime(HttpRequest& request, const url::Url& target, const RuntimeAccess& runtime) {
  if (!is_runtime_target(target, runtime.port)) return;
  request.to_runtime = true;
  if (runtime.access_key.empty()) return;
  // Removing before appending leaves exactly one such header; the match ignores case, so
  // "x-qz-access-key" is dropped too.
  std::erase_if(request.headers, [](const auto& header) {
    return header.first.size() == k_access_key_header.size() &&
           ::strncasecmp(header.first.data(), k_access_key_header.data(), header.first.size()) == 0;
  });
  request.headers.emplace_back(std::string(k_access_key_header), std::string(runtime.access_key));
}

}  // namespace orvex::net
