// The URL Standard's URL serializer and URL path serializer.
#pragma once

#include <string>

#include "url/url_record.hpp"

namespace orvex::url::detail {

std::string serialize_path(const UrlRecord& url);
std::string serialize_url(const UrlRecord& url);

}  // namespace orvex::url::detail
