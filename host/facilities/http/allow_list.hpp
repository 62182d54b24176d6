#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "net/fetch_rules.hpp"
#include "url/url.hpp"

namespace orvex::facilities {

// "*" matches any text (also none); every other character matches itself.
bool glob_match(std::string_view pattern, std::string_view text);

// Whether the page may request `url` directly, and what to send if so: the parsed URL, whose
// serialization is what was checked and so the only text that may reach the network (the
// page's own text can read differently to another parser: "http://127.0.0.1:1\@10.0.0.5/"
// is 127.0.0.1 here and 10.0.0.5 elsewhere). Allowed when the URL parses, carries no user
// name or password, and its serialization matches one of the patterns, or it is http or
// https on the cloud loopback origin (the development account service).
std::optional<url::Url> allowed_url(std::string_view url, std::span<const std::string> patterns,
                                    const std::optional<net::LoopbackOrigin>& cloud_origin = std::nullopt);

}  // namespace orvex::facilities
