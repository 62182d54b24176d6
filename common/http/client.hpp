#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.hpp"

namespace orvex::http {

struct ClientResponse {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::string header(std::string_view name) const;  // "" when absent
};

struct ClientRequest {
  std::string method = "GET";
  std::string target = "/";
  std::string body;
  std::string content_type;  // sent only when not empty
  std::vector<std::pair<std::string, std::string>> headers;
};

// One plain-HTTP exchange on its own connection, blocking the caller. `host` is a
// numeric address or a name; the whole exchange is bounded by `timeout`. Errors
// are texts such as "connect: Connection refused".
Result<ClientResponse> send(const std::string& host, std::uint16_t port, const ClientRequest& request,
                            std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Writes `raw` bytes as they are and reads one HTTP response (for probing how a
// server treats malformed input).
Result<ClientResponse> send_raw(const std::string& host, std::uint16_t port, std::string_view raw,
                                std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace orvex::http
