/*
 * Builds the JSON pieces of a message: header_list turns name and value pairs into an array in the
 * given order, and leaf uses it for a part's single Content-Type header.
 */
#include "gmail_parts.hpp"

#include <boost/json.hpp>

#include "text/base64url.hpp"

namespace orvex::devcloud {
namespace json = boost::json;

json::array header_list(const MailHeaders& headers) {
  json::array list;
  for (const auto& [name, value] : headers) list.push_back(json::object{{"name", name}, {"value", value}});
  return list;
}

// The size counts the text's bytes before base64, so "héllo" in UTF-8 gives 6.
json::object leaf(std::string_view part_id, std::string_view mime_type, std::string_view text) {
  return {{"partId", part_id},
          {"mimeType", mime_type},
          {"filename", ""},
          {"headers", header_list({{"Content-Type", std::string(mime_type) + "; charset=\"UTF-8\""}})},
          {"body", {{"size", text.size()}, {"data", text::base64url(text)}}}};
}

}  // namespace orvex::devcloud
