#pragma once
// A stand-in for the Gmail REST API's read calls as Orvex makes them: the
// message list and one message in full, for the signed-in demo account ("me").
// Every call needs "Authorization: Bearer <token>" with a token that the
// account service's Gmail access-token endpoint handed out; errors come in
// Gmail's shape.
#include <functional>
#include <optional>
#include <string_view>

#include "tls_server.hpp"

namespace orvex::devcloud {

inline constexpr std::string_view k_gmail_base = "/gmail/v1/users/";

class GmailApi {
public:
  using TokenCheck = std::function<bool(std::string_view token)>;
  explicit GmailApi(TokenCheck token_valid)
      : token_valid_(std::move(token_valid)) {}

  // The answer for a request under /gmail/v1/users/; nothing for other paths.
  std::optional<Reply> handle(const Request &request) const;

private:
  TokenCheck token_valid_;
};

} // namespace orvex::devcloud
