#pragma once
// A scripted browser for the sign-in tests: plain HTTP(S) GETs with libcurl
// that follow redirects one hop at a time, trusting the stand-in's CA.
#include <string>
#include <vector>

namespace orvex::testing {

struct Hop {
  std::string url;
  long status = 0;       // 0 when the request failed (e.g. connection refused)
  std::string location;  // the Location header of a redirect
  std::string body;
  std::string error;  // the client's text when status is 0
};

class ScriptedBrowser {
 public:
  explicit ScriptedBrowser(std::string ca_file) : ca_file_(std::move(ca_file)) {}
  // One request, no redirect followed.
  Hop get(const std::string& url, const std::string& method = "GET", const std::string& bearer = {}) const;
  // Follows redirects from `url` until an answer that is not a redirect, or a
  // failure.
  std::vector<Hop> visit(const std::string& url, int max_hops = 10) const;

 private:
  std::string ca_file_;
};

}  // namespace orvex::testing
