/*
 * Builds the bodies of the two token requests and the stored credential, and reads the replies.
 * Both parsers go through read_token and differ only in the member they look for and in their
 * error texts.
 */
#include "auth/token_responses.hpp"

#include <boost/json.hpp>

#include "result.hpp"

namespace orvex::auth {
namespace json = boost::json;
namespace {

struct Reading {
  std::string_view invalid;   // "invalid token response"
  std::string_view returned;  // "token endpoint returned"
  std::string_view member;    // "access_token"
  std::string_view missing;   // "token response missing access_token"
};

Result<std::string> read_token(std::string_view body, const Reading& reading) {
  json::error_code error;
  json::value value = json::parse(body, error);
  if (error) return std::unexpected(std::string(reading.invalid) + ": " + error.message());
  const json::object* object = value.if_object();
  // JSON that is not an object, such as a list, falls through to the missing-token text.
  if (object) {
    // Looked at before the token, so a reply holding both counts as a failure. An `error` that is
    // not a string is passed over.
    if (const json::value* failure = object->if_contains("error"); failure && failure->is_string()) {
      // A reply of {"error":"invalid_grant"} without a description gives "token endpoint returned
      // invalid_grant: ", with the colon and space left at the end.
      std::string text = std::string(reading.returned) + " " + std::string(failure->get_string()) + ": ";
      if (const json::value* description = object->if_contains("error_description");
          description && description->is_string()) {
        text += description->get_string();
      }
      return std::unexpected(text);
    }
    if (const json::value* token = object->if_contains(reading.member); token && token->is_string()) {
      return std::string(token->get_string());
    }
  }
  return std::unexpected(std::string(reading.missing));
}

}  // namespace

std::vector<std::pair<std::string, std::string>> token_form(std::string_view redirect_uri, std::string_view code,
                                                            std::string_view verifier) {
  // The server hashes the verifier and compares it with the challenge from the authorize step; the
  // redirect address must match that step's too.
  return {{"grant_type", "authorization_code"},
          {"code", std::string(code)},
          {"code_verifier", std::string(verifier)},
          {"client_id", std::string(k_client_id)},
          {"redirect_uri", std::string(redirect_uri)}};
}

Result<std::string> parse_token_response(std::string_view body) {
  return read_token(body, {"invalid token response", "token endpoint returned", "access_token",
                           "token response missing access_token"});
}

Result<std::string> parse_native_token_response(std::string_view body) {
  return read_token(body, {"invalid native-token response", "native token endpoint returned", "token",
                           "native-token response missing token"});
}

std::string native_token_body(std::string_view access_token) {
  json::object body;
  // The serializer escapes quotes and backslashes in the token, so they cannot break the JSON.
  body["access_token"] = access_token;
  return json::serialize(body);
}

std::string session_credential(std::string_view session_token) {
  json::object credential;
  // A token "abc" gives {"kind":"bearer","token":"abc"}.
  credential["kind"] = "bearer";
  credential["token"] = session_token;
  return json::serialize(credential);
}

}  // namespace orvex::auth
