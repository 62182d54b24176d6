#pragma once
// Who may call the runtime. It listens on the loopback address, where any web page
// in the user's browser can reach it too: a cross-site form can POST plain text
// without a preflight, and a page on a rebound DNS name can read the answers. So
// before any route, a request must name this runtime in its Host header, come from
// the app's own page if it names an origin at all, declare a JSON body, and carry
// the access key when the runtime was given one.
#include <cstdint>
#include <optional>
#include <string>

#include "http/server.hpp"

namespace qz {

struct Refusal {
  unsigned status;      // 421, 403, 401 or 415
  std::string message;  // never holds the access key
};

class CallerCheck {
 public:
  // `access_key` empty: no key is asked for.
  CallerCheck(const std::string& bind, std::uint16_t port, std::string access_key);

  std::optional<Refusal> refuse(const orvex::http::Request& request) const;

 private:
  bool has_key(const orvex::http::Request& request) const;

  std::string own_host_;   // "<bind>:<port>", IPv6 in brackets
  std::string localhost_;  // "localhost:<port>"
  std::string access_key_;
};

}  // namespace qz
