#pragma once
// The Gmail stand-in's control endpoint, for tests that change the mailbox
// while the app reads it. The server listens on loopback only, and so does
// this:
//   POST   /_test/gmail/messages                  add: {"count": n} generated
//          messages, or one written from {"subject", "text", "from", "labelIds"}
//   DELETE /_test/gmail/messages/{id}             delete for good
//   POST   /_test/gmail/messages/{id}/labels      {"addLabelIds": [...],
//                                                  "removeLabelIds": [...]}
//   POST   /_test/gmail/history/expire            forget the history kept so far
// Every change takes a new history id; each answer carries the current one.
#include <optional>
#include <string_view>

#include "tls_server.hpp"

namespace orvex::devcloud {

class LiveMailbox;

inline constexpr std::string_view k_gmail_control_base = "/_test/gmail/";

class GmailControl {
 public:
  explicit GmailControl(LiveMailbox& mailbox) : mailbox_(mailbox) {}

  // The answer for a request under /_test/gmail/; nothing for other paths.
  std::optional<Response> handle(const Request& request) const;

 private:
  LiveMailbox& mailbox_;
};

}  // namespace orvex::devcloud
