#pragma once
// Answers in the Gmail API's shapes, for the Gmail stand-in and its test
// control endpoint.
#include <boost/json/object.hpp>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tls_server.hpp"

namespace orvex::devcloud {

Response json_reply(unsigned status, const boost::json::object& body);

// Gmail's error body: {"error": {code, message, errors: [{message, domain,
// reason}], status}}.
Response gmail_error(unsigned status, std::string_view reason, std::string_view message, std::string_view status_name,
                     std::string_view domain = "global");

// A query string's fields; a name given more than once keeps every value.
std::multimap<std::string, std::string> query_fields(std::string_view query);
// The first value of `name`, or nothing.
const std::string* first_field(const std::multimap<std::string, std::string>& fields, std::string_view name);

}  // namespace orvex::devcloud
