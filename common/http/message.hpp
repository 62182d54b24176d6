#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// HTTP messages as our servers hand them to their handlers and take their answers back (the
// loopback server of server.hpp and the stand-in's https server). Beast stays inside the
// servers' .cpp files.
namespace orvex::http {

struct Request {
  std::string method;  // upper case, as sent: "GET", "POST", ...
  std::string target;  // path and query, as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (compared without case), or "" when absent.
  std::string header(std::string_view name) const;
  // The target without its query.
  std::string_view path() const;
  // The query without "?" ("" when none).
  std::string_view query() const;
};

struct Response {
  unsigned status = 200;
  std::string content_type = "application/json";  // "" sends none
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers{};  // sent besides Content-Type
};

}  // namespace orvex::http
