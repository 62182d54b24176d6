#pragma once
// A stand-in for the Gmail REST API's read calls, for the signed-in demo
// account ("me"): the message list (paged, with after:/before:, labels and
// spam and trash left out), one message in full, the profile and the history
// of changes. Every call needs "Authorization: Bearer <token>" with a token
// that the account service's Gmail access-token endpoint handed out; errors
// come in Gmail's shape. Gmail's per-user quota is enforced when asked.
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "tls_server.hpp"

namespace orvex::devcloud {

class GmailQuota;
class LiveMailbox;

inline constexpr std::string_view k_gmail_base = "/gmail/v1/users/";

struct QuotaOptions {
  unsigned units_per_second = 0;  // 0: no quota
  unsigned refusal_status = 429;  // or 403, the other way Gmail says "rate limit exceeded"
};

class GmailApi {
 public:
  using TokenCheck = std::function<bool(std::string_view token)>;
  GmailApi(TokenCheck token_valid, LiveMailbox& mailbox, QuotaOptions quota = {});
  ~GmailApi();

  // The answer for a request under /gmail/v1/users/; nothing for other paths.
  std::optional<Response> handle(const Request& request) const;

 private:
  TokenCheck token_valid_;
  LiveMailbox& mailbox_;
  unsigned refusal_status_;
  std::unique_ptr<GmailQuota> quota_;
};

}  // namespace orvex::devcloud
