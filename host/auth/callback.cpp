/*
 * Turns a request on the loopback listener into the end of a sign-in. The parameters are first
 * sorted into a code, an error or something to ignore, then matched by state against the shared
 * pending slot, which is emptied under its lock. Only a matched code goes on to the two token
 * exchanges, the credential write and the event, in that order, and the first failure ends the
 * chain. The outcome finally becomes a redirect for the browser, or nothing.
 */
#include "auth/callback.hpp"

#include <spdlog/spdlog.h>

#include "auth/pkce.hpp"
#include "auth/token_client.hpp"
#include "auth/token_responses.hpp"
#include "log/logging.hpp"
#include "url/form_urlencoded.hpp"

namespace orvex::auth {
namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto instance = log::get("auth");
  return instance;
}

// A missing parameter reads as empty, so the parser treats "code=" and no code at all alike.
std::string member(const loopback::CallbackParams& params, const std::string& name) {
  auto found = params.find(name);
  return found == params.end() ? std::string() : found->second;
}

CallbackOutcome ignored(std::string reason) { return {CallbackOutcome::Kind::ignored, std::move(reason), {}}; }
CallbackOutcome failed(std::string message, std::string code = "server_error") {
  return {CallbackOutcome::Kind::failed, std::move(message), std::move(code)};
}

// The exchanges, the keychain write and the event, once the attempt was taken.
CallbackOutcome finish_sign_in(const SignInEnv& env, const std::string& code, const std::string& verifier,
                               std::uint16_t port) {
  auto configured = cloud_base_url(env);
  if (!configured) return failed(configured.error());
  const std::string base(trim_trailing_slashes(*configured));
  // OAuth requires the redirect address here to equal the one sent when the attempt began, hence
  // the port kept in the slot.
  const std::string redirect = redirect_uri(port);

  auto client = TokenClient::create();
  if (!client) return failed("transport: " + client.error());

  auto token_body = client->post(base + "/api/auth/oauth2/token", "application/x-www-form-urlencoded",
                                 url::serialize_form_urlencoded(token_form(redirect, code, verifier)));
  if (!token_body) {
    // The stage changes only the wording of the message; both cases end as "server_error".
    const bool in_body = token_body.error().stage == PostFailure::Stage::body;
    return failed(std::string(in_body ? "token exchange body read error: " : "token exchange transport error: ") +
                  token_body.error().message);
  }
  auto access_token = parse_token_response(*token_body);
  if (!access_token) return failed(access_token.error());

  // The first token serves only to obtain the session token, which is the one that gets stored.
  auto native_body = client->post(base + "/api/native/token", "application/json", native_token_body(*access_token));
  if (!native_body) {
    const bool in_body = native_body.error().stage == PostFailure::Stage::body;
    return failed(std::string(in_body ? "native token body read error: " : "native token transport error: ") +
                  native_body.error().message);
  }
  auto session_token = parse_native_token_response(*native_body);
  if (!session_token) return failed(session_token.error());

  // An exception from the store becomes a failed outcome too, so the browser still gets its
  // redirect.
  try {
    auto stored = env.store_session(session_credential(*session_token));
    if (!stored) return failed(stored.error());
  } catch (const std::exception& e) {
    return failed(std::string("secret store task failed: ") + e.what());
  }
  // Comes after the write, so a page that hears the event can count on the session being stored.
  auto emitted = env.emit_signed_in();
  if (!emitted) return failed("emit signed-in failed: " + emitted.error());
  return {CallbackOutcome::Kind::success, {}, {}};
}

}  // namespace

std::variant<CodeAnswer, ErrorAnswer, Ignore> parse_callback_params(const loopback::CallbackParams& params) {
  // State is checked first, since nothing can be matched without it. An error then wins over a
  // code: "state=s&error=access_denied&code=c" gives an ErrorAnswer.
  std::string state = member(params, "state");
  if (state.empty()) return Ignore{"callback missing state"};
  if (std::string error = member(params, "error"); !error.empty())
    return ErrorAnswer{std::move(error), std::move(state)};
  if (std::string code = member(params, "code"); !code.empty()) return CodeAnswer{std::move(code), std::move(state)};
  return Ignore{"callback missing code"};
}

CallbackOutcome try_handle_callback(const SignInEnv& env, const loopback::CallbackParams& params) {
  auto answer = parse_callback_params(params);
  if (auto* ignore = std::get_if<Ignore>(&answer)) return ignored(std::move(ignore->reason));

  if (auto* error = std::get_if<ErrorAnswer>(&answer)) {
    {
      auto guard = env.pending->lock();
      if (!guard) return failed(guard.error());
      auto& slot = guard->slot();
      // A foreign state leaves the slot as it is, so a stray request cannot cancel the attempt in
      // progress.
      if (!slot || slot->state != error->state) return ignored("error callback with a state we didn't issue");
      slot.reset();  // its listener ends by itself
    }
    // Only "access_denied" keeps its own code; "invalid_scope", for example, becomes
    // "server_error", with the original word kept in the text.
    return failed("authorization server returned " + error->error,
                  error->error == "access_denied" ? "access_denied" : "server_error");
  }

  auto& code = std::get<CodeAnswer>(answer);
  std::string verifier;
  std::uint16_t port = 0;
  {
    // The block ends the lock before the exchanges, which can take long and would otherwise keep
    // others from the slot.
    auto guard = env.pending->lock();
    if (!guard) return failed(guard.error());
    auto& slot = guard->slot();
    if (!slot || slot->state != code.state) return ignored("state mismatch or no pending sign-in");
    // What the exchange needs is taken out before the reset. With the slot empty, a repeat of the
    // same callback is ignored and the code is exchanged once.
    verifier = std::move(slot->verifier);
    port = slot->port;
    slot.reset();
  }
  return finish_sign_in(env, code.code, verifier, port);
}

std::optional<std::string> handle_callback(const SignInEnv& env, const loopback::CallbackParams& params) {
  CallbackOutcome outcome = try_handle_callback(env, params);
  if (outcome.kind == CallbackOutcome::Kind::ignored) {
    logger()->debug("ignoring a loopback request that isn't this attempt's callback: {}", outcome.text);
    return std::nullopt;
  }
  std::string base;
  if (auto configured = env.cloud_auth_url()) base = trim_trailing_slashes(*configured);
  if (outcome.kind == CallbackOutcome::Kind::success) {
    env.show_main();
    return base + "/authorized";
  }
  logger()->error("sign-in callback failed: {}", outcome.text);
  // The browser sees only the short code; the full message goes to the log.
  return base + "/authorized?error=" + outcome.code;
}

}  // namespace orvex::auth
