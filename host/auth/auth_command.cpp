/*
 * Connects the sign-in flow to the application: the command builds an environment of callbacks
 * over AppState and hands it, with the requested mode, to auth::begin. The pending attempt lives
 * in one process-wide object, so a later callback is matched against the same slot. The shell,
 * pools and secret store are read while the environment is built, so they must be set in AppState
 * before that.
 */
#include "auth/auth_command.hpp"

#include <boost/json.hpp>

#include "app/app_state.hpp"
#include "app/cloud_config.hpp"
#include "app/commands/open_external.hpp"
#include "async/worker_pool.hpp"
#include "auth/sign_in.hpp"
#include "secrets/secret_store.hpp"
#include "shell/shell.hpp"

namespace orvex {
namespace auth {
namespace {
PendingAuthState g_pending_auth; // before the shell: a namespace-scope object
}

PendingAuthState &process_pending_auth() { return g_pending_auth; }

std::shared_ptr<const SignInEnv> app_sign_in_env(AppState &state,
                                                 PendingAuthState &pending) {
  auto env = std::make_shared<SignInEnv>();
  // The callbacks keep this plain pointer, so the shell must outlive the environment and whatever
  // still holds it.
  shell::Shell *shell = state.shell;
  env->cloud_auth_url = [] { return resolve_cloud_auth_url(); };
  env->open_external = [shell](std::string_view url) {
    return open_external_url(*shell, url);
  };
  env->show_main = [shell] { shell->show_main(); };
  env->emit_signed_in = [shell]() -> std::expected<void, std::string> {
    shell->emit_all("signed-in", "null");
    return {};
  };
  env->store_session = [store = state.secrets](std::string_view credential_json)
      -> std::expected<void, std::string> {
    // Without a store this becomes an ordinary error, which ends the sign-in as failed.
    if (!store)
      return std::unexpected("secret store unavailable");
    // The user just signed in: a locked keychain gets the system's unlock prompt.
    return store->set("session", credential_json, {},
                      secrets::SecretStore::WhenLocked::ask_user);
  };
  WorkerPool *blocking = state.sign_in_pool     ? state.sign_in_pool
                         : state.blocking_pool ? state.blocking_pool
                                               : state.pool;
  env->run_blocking = [blocking](std::function<void()> work) {
    blocking->post(std::move(work));
  };
  env->listener_context = &state.pool->context();
  env->pending = &pending;
  return env;
}

} // namespace auth

namespace commands {

// Needs a string under "mode"; at() throws when the key is missing. The null answer means only
// that the attempt began: its completion reaches the page later as the "signed-in" event.
CommandResult auth_begin(const boost::json::object &args, AppState &state) {
  auto begun =
      auth::begin(auth::app_sign_in_env(state, auth::process_pending_auth()),
                  args.at("mode").get_string());
  if (!begun)
    return std::unexpected(begun.error());
  return "null";
}

} // namespace commands
} // namespace orvex
