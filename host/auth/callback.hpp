#pragma once
// The browser's answer on the loopback listener: matching it to the pending
// attempt, the two token exchanges, storing the session and telling the page.
#include <optional>
#include <string>
#include <variant>

#include "auth/loopback/listener.hpp"
#include "auth/sign_in.hpp"

namespace orvex::auth {

struct CodeAnswer {
  std::string code;
  std::string state;
};
struct ErrorAnswer {
  std::string error;
  std::string state;
};
struct Ignore {
  std::string reason;
};

// A member counts only when its value is not empty. Reasons: "callback missing
// state", "callback missing code".
std::variant<CodeAnswer, ErrorAnswer, Ignore> parse_callback_params(const loopback::CallbackParams& params);

struct CallbackOutcome {
  enum class Kind { success, ignored, failed } kind;
  std::string text;  // the ignore reason or the failure message; empty on success
  std::string code;  // "access_denied" or "server_error" when failed
};

// Matches the callback to the pending attempt (the slot is emptied under the
// same lock that compares the state), then exchanges the code, stores the
// session and emits "signed-in". Blocks for the exchanges and the keychain
// write.
CallbackOutcome try_handle_callback(const SignInEnv& env, const loopback::CallbackParams& params);

// Acts on the outcome: the location the browser goes to (the cloud base +
// "/authorized", or "/authorized?error=<code>"), or none when the request is
// ignored. On success the main window is brought forward.
std::optional<std::string> handle_callback(const SignInEnv& env, const loopback::CallbackParams& params);

}  // namespace orvex::auth
