#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace orvex::shell {

struct ServedAsset {
  std::string path;                                    // the asset that answered
  std::string body;                                    // decompressed bytes
  std::string content_type;                            // e.g. "text/html; charset=utf-8"
  std::optional<std::string> content_security_policy;  // HTML answers only
};

// Answers a request path (without query) from the embedded front end: the asset itself,
// else path + ".html", else path + "/index.html", else "/index.html", so that a reload on
// a client-side route still shows the application.
ServedAsset serve_asset(std::string_view request_path);

// The policy sent with HTML answers; for "/index.html" the entry script's digest is
// added to script-src.
std::string content_security_policy(bool with_entry_digest);

}  // namespace orvex::shell
