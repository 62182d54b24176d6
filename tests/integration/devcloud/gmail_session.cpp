/*
 * Signs a test in to a running devcloud and reads fields out of its JSON answers. The sign-in is a
 * chain in which each answer supplies the credential for the next request: authorization code,
 * access token, session token, Gmail token. The JSON helpers turn malformed text or a missing
 * field into null or an empty string, so a broken step shows up as a failed expectation that
 * prints the server's answer, not as an exception.
 */
#include "gmail_session.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <map>

#include "url/form_urlencoded.hpp"
#include "url/url.hpp"

namespace orvex::devcloud_test {
namespace json = boost::json;
namespace {

// A PKCE pair: the challenge is the S256 of the verifier.
constexpr std::string_view k_verifier = "gmail-stand-in-test-verifier-0123456789abcdefghijk";
// Has to be recomputed whenever the verifier changes, or the code exchange no longer matches.
constexpr std::string_view k_challenge = "17yHuxSB8Ew9KGx5Dq8Dmz-ehT1MgClgwC1osddjCnE";
// Sent both when the code is requested and when it is exchanged. The redirect is not followed;
// only its Location header is read.
constexpr std::string_view k_redirect = "http://127.0.0.1:53682/callback";

std::map<std::string, std::string> form(std::string_view text) {
  std::map<std::string, std::string> fields;
  // emplace keeps the first value when a name is repeated.
  for (auto& [name, value] : url::parse_form_urlencoded(text)) fields.emplace(std::move(name), std::move(value));
  return fields;
}

}  // namespace

json::value parse(const std::string& text) {
  json::error_code error;
  json::value value = json::parse(text, error);
  return error ? json::value() : value;
}

// A value that is present but not a string, such as a number, also gives an empty string.
std::string text_at(const json::value& value, std::string_view pointer) {
  json::error_code error;
  const json::value* found = value.find_pointer(pointer, error);
  return found && found->is_string() ? std::string(found->get_string()) : std::string();
}

// Collects 6 bits a character and emits a byte once 8 are there. "SGk" brings 18 bits: "H" after
// the second character, "i" after the third, and the 2 bits left over are dropped. Decoding stops
// at the first character outside the alphabet, padding included.
std::string decode_base64url(std::string_view data) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : data) {
    const auto index = alphabet.find(c);
    if (index == std::string::npos) break;
    buffer = (buffer << 6) | static_cast<unsigned>(index);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // Bytes already emitted remain in the higher bits of buffer, so the mask cuts them off.
      out.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  return out;
}

// Failed expectations do not stop the chain: later steps run with empty values, and the caller may
// get an empty token.
std::string gmail_token(const DevcloudProcess& devcloud) {
  const std::string begin =
      "/authorize/begin?" + url::serialize_form_urlencoded({{"response_type", "code"},
                                                            {"client_id", "orvex-desktop"},
                                                            {"redirect_uri", std::string(k_redirect)},
                                                            {"code_challenge", std::string(k_challenge)},
                                                            {"code_challenge_method", "S256"},
                                                            {"state", "s1"},
                                                            {"scope", "profile email"},
                                                            {"mode", "signin"}});
  const Answer authorized = devcloud.request("GET", begin);
  EXPECT_EQ(authorized.status, 302) << authorized.body;
  auto location = url::Url::parse(authorized.header("location"));
  // substr(1) drops the leading question mark; a missing code field reads as empty.
  const std::string code = location ? form(location->search().substr(1))["code"] : "";
  EXPECT_FALSE(code.empty()) << authorized.header("location");

  // The verifier is first sent here, to be checked against the challenge given at the start.
  const Answer exchanged =
      devcloud.request("POST", "/api/auth/oauth2/token", {"Content-Type: application/x-www-form-urlencoded"},
                       url::serialize_form_urlencoded({{"grant_type", "authorization_code"},
                                                       {"code", code},
                                                       {"code_verifier", std::string(k_verifier)},
                                                       {"client_id", "orvex-desktop"},
                                                       {"redirect_uri", std::string(k_redirect)}}));
  const std::string access = text_at(parse(exchanged.body), "/access_token");
  EXPECT_FALSE(access.empty()) << exchanged.body;

  const Answer native = devcloud.request("POST", "/api/native/token", {"Content-Type: application/json"},
                                         json::serialize(json::object{{"access_token", access}}));
  const std::string session = text_at(parse(native.body), "/token");
  EXPECT_FALSE(session.empty()) << native.body;

  const Answer gmail = devcloud.request("GET", "/gmail/access-token", {"Authorization: Bearer " + session});
  const std::string token = text_at(parse(gmail.body), "/accessToken");
  EXPECT_FALSE(token.empty()) << gmail.body;
  return token;
}

}  // namespace orvex::devcloud_test
