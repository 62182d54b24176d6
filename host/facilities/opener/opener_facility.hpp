#pragma once
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "result.hpp"

// Opening a link the page hands over ("plugin:opener|open_url") with the desktop's default
// handler, for URLs within the window's granted scope (https only for the main window).
namespace orvex::facilities {

// Hands a URI to the desktop's default handler.
using OpenUri = std::function<Result<void>(const std::string& uri)>;

// Opens `url` through `open_uri` when it matches one of `patterns`; what was checked (the
// URL's serialization) is what is opened.
Result<void> open_url(std::string_view url, std::span<const std::string> patterns, const OpenUri& open_uri);

}  // namespace orvex::facilities
