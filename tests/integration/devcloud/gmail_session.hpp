#pragma once
// What the Gmail stand-in's tests share: the sign-in that gets a Gmail access
// token from the account service (the program runs with --auto-approve), and
// reading JSON answers.
#include <boost/json/value.hpp>

#include <string>
#include <string_view>

#include "devcloud_process.hpp"

namespace orvex::devcloud_test {

// Signs in the way the app does and asks the account service for a Gmail
// access token; empty (with a test failure) when a step fails.
std::string gmail_token(const DevcloudProcess& devcloud);

// The JSON of `text`; null when it does not parse.
boost::json::value parse(const std::string& text);
// The string at a JSON pointer, or "" when there is none.
std::string text_at(const boost::json::value& value, std::string_view pointer);
// The bytes of URL-safe base64 (Gmail's bodies).
std::string decode_base64url(std::string_view data);

}  // namespace orvex::devcloud_test
