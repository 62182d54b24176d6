#pragma once
// Starting a sign-in attempt: the PKCE authorize URL opened in the default
// browser, with a loopback listener waiting for the browser's redirect.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "auth/loopback/listener.hpp"
#include "auth/pending_auth.hpp"

namespace boost::asio {
class io_context;
}

namespace orvex::auth {

// What the sign-in needs of the application. Every member is required.
struct SignInEnv {
  // The configured cloud auth URL (read afresh at each call), or none.
  std::function<std::optional<std::string>()> cloud_auth_url;
  // Opens a URL in the default browser (only https URLs); runs on the caller of
  // `begin`.
  std::function<std::expected<void, std::string>(std::string_view url)>
      open_external;
  // Brings the main window forward; any thread.
  std::function<void()> show_main;
  // Sends "signed-in" (payload null) to every window; any thread.
  std::function<std::expected<void, std::string>()> emit_signed_in;
  // Stores the secret "session" with this credential (JSON text) and empty
  // meta; blocks (with the keychain locked, until the user answers the
  // system's unlock prompt).
  std::function<std::expected<void, std::string>(
      std::string_view credential_json)>
      store_session;
  // Runs work that blocks (the token exchanges, the keychain write) off the
  // listener.
  std::function<void(std::function<void()>)> run_blocking;
  // Where the loopback listener runs.
  boost::asio::io_context *listener_context = nullptr;
  PendingAuthState *pending = nullptr;
  loopback::ServeLimits limits;
};

// The configured cloud auth URL as it stands, or "cloud auth url not
// configured".
std::expected<std::string, std::string> cloud_base_url(const SignInEnv &env);

// `url` without its trailing "/" characters.
std::string_view trim_trailing_slashes(std::string_view url);

// The authorize page's URL: the trimmed base + "/authorize/begin", parsed, with
// the query pairs response_type, client_id, redirect_uri, code_challenge,
// code_challenge_method, state, scope, mode appended in that order
// (form-encoded, "+" for space). Error: "invalid cloud auth url <quoted base>:
// <parser text>".
std::expected<std::string, std::string>
authorize_url(std::string_view cloud_url, std::string_view redirect_uri,
              std::string_view challenge, std::string_view state,
              std::string_view mode);

// Starts an attempt (the command `auth_begin`): checks the mode, binds the
// listener, draws the verifier and the state, starts the listener, replaces the
// pending attempt (the previous one's listener is cancelled at once) and opens
// the authorize page. Answers the command's error texts.
std::expected<void, std::string>
begin(const std::shared_ptr<const SignInEnv> &env, std::string_view mode);

} // namespace orvex::auth
