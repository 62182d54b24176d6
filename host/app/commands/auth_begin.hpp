#pragma once
// The command `auth_begin` and the application's side of the sign-in.
#include <memory>

#include "app/command_table.hpp"
#include "result.hpp"

namespace orvex {
namespace auth {
class PendingAuthState;
struct SignInEnv;
}  // namespace auth

namespace commands {

// The process's one pending sign-in attempt, created before main() runs.
auth::PendingAuthState& process_pending_auth();

// The sign-in's view of the application: the cloud configuration, the default browser, the
// window, the page event, the keychain, the worker pools and `pending`.
std::shared_ptr<const auth::SignInEnv> sign_in_env(AppState& state, auth::PendingAuthState& pending);

// `auth_begin` {mode}: synchronous, on the UI thread. Answers "null" once the browser has
// been asked to open the authorize page.
Result<std::string> auth_begin(const boost::json::object& args, AppState& state);

}  // namespace commands
}  // namespace orvex
