// The URL Standard's basic URL parser (https://url.spec.whatwg.org/#concept-basic-url-parser),
// without state override: URL text in, URL record out.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "url/url_record.hpp"

namespace orvex::url::detail {

// `input` may be any bytes; invalid UTF-8 is read as U+FFFD. The error is a
// short reason text.
std::expected<UrlRecord, std::string> run_basic_parser(std::string_view input, const UrlRecord* base);

}  // namespace orvex::url::detail
