#pragma once
// Pieces of a message in the form Gmail's "format=full" gives it: header lists
// and text parts with their bodies in URL-safe base64.
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvex::devcloud {

using MailHeaders = std::vector<std::pair<std::string, std::string>>;

// [{"name", "value"}, ...]
boost::json::array header_list(const MailHeaders& headers);

// A part with a text body of its own (UTF-8).
boost::json::object leaf(std::string_view part_id, std::string_view mime_type, std::string_view text);

}  // namespace orvex::devcloud
