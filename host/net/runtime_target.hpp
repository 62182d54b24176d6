#pragma once
#include <cstdint>
#include <string_view>

#include "net/http_transfer.hpp"
#include "url/url.hpp"

namespace orvex::net {

// The local runtime as a request sees it: its port (0 while none serves) and the per-launch
// key every request to that port must carry (empty: none).
struct RuntimeAccess {
  std::uint16_t port = 0;
  std::string_view access_key;
};

// Whether `target` is the runtime: a loopback name with the runtime's port.
bool is_runtime_target(const url::Url& target, std::uint16_t runtime_port);

// Addresses `request` (to `target`) to the runtime when it is the runtime's: connect to the
// runtime's own address, and send its access key as "X-Qz-Access-Key" in place of any such
// header the page gave. Other requests are left as they are.
void address_runtime(HttpRequest& request, const url::Url& target, const RuntimeAccess& runtime);

}  // namespace orvex::net
