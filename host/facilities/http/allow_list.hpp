#pragma once
#include <span>
#include <string>
#include <string_view>

namespace orvex::facilities {

// "*" matches any text (also none); every other character matches itself.
bool glob_match(std::string_view pattern, std::string_view text);

// Whether the page may request `url` directly: the URL parses, carries no user name or
// password (so "http://127.0.0.1:1@elsewhere/" cannot pass for a loopback address), and
// its serialization matches one of the patterns.
bool url_allowed(std::string_view url, std::span<const std::string> patterns);

}  // namespace orvex::facilities
