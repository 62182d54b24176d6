// The basic URL parser, without state override: URL text in, the URL's
// serialization and component offsets out.
#pragma once

#include <string_view>

#include "url/url_components.hpp"

namespace orvex::url::detail {

// Parses `input` (any bytes; invalid UTF-8 reads as U+FFFD) against `base`
// into `url`, which must be freshly constructed. Returns a short, static
// failure reason, or an empty view on success.
std::string_view run_basic_parser(std::string_view input, const UrlComponents* base, UrlComponents& url);

}  // namespace orvex::url::detail
