/*
 * Starts a sign-in attempt and builds the address of the page the browser opens. begin() binds the
 * loopback socket first, because its port goes into the redirect address, then starts the
 * listener, stores the verifier and state in the shared pending slot, and opens the browser last.
 * A callback reaches handle_callback through run_blocking, and the result goes back to the
 * listener as the answer.
 */
#include "auth/sign_in.hpp"

#include "auth/callback.hpp"
#include "auth/pkce.hpp"
#include "auth/token_responses.hpp"
#include "crypto/pkce.hpp"
#include "result.hpp"
#include "text/quote.hpp"
#include "url/form_urlencoded.hpp"
#include "url/url.hpp"

namespace orvex::auth {

Result<std::string> cloud_base_url(const SignInEnv& env) {
  auto url = env.cloud_auth_url();
  if (!url) return std::unexpected("cloud auth url not configured");
  return std::move(*url);
}

// The result points into the caller's text and must not outlive it. Text made only of slashes
// gives an empty view.
std::string_view trim_trailing_slashes(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return url;
}

Result<std::string> authorize_url(std::string_view cloud_url, std::string_view redirect_uri, std::string_view challenge,
                                  std::string_view state, std::string_view mode) {
  const std::string_view base = trim_trailing_slashes(cloud_url);
  auto parsed = url::Url::parse(std::string(base) + "/authorize/begin");
  if (!parsed) return std::unexpected("invalid cloud auth url " + text::quoted(base) + ": " + parsed.error());

  const std::string pairs = url::serialize_form_urlencoded({{"response_type", "code"},
                                                            {"client_id", std::string(k_client_id)},
                                                            {"redirect_uri", std::string(redirect_uri)},
                                                            {"code_challenge", std::string(challenge)},
                                                            {"code_challenge_method", "S256"},
                                                            {"state", std::string(state)},
                                                            {"scope", "profile email"},
                                                            {"mode", std::string(mode)}});
  // The serialized URL's first "#" starts its fragment: every other part
  // escapes "#".
  std::string href = parsed->href();
  std::string fragment;
  if (const auto hash = href.find('#'); hash != std::string::npos) {
    fragment = href.substr(hash);
    href.resize(hash);
  }
  // The pairs go after any query the address already has and before its fragment: an href ending
  // in "?k=1#f" comes out as "?k=1&response_type=code...#f". With no query a "?" is added; an
  // empty query gets no separator.
  const auto query = parsed->query();
  if (!query) {
    href += '?';
  } else if (!query->empty()) {
    href += '&';
  }
  return href + pairs + fragment;
}

Result<void> begin(const std::shared_ptr<const SignInEnv>& env, std::string_view mode) {
  if (mode != "signin" && mode != "signup") {
    return std::unexpected("invalid mode: " + text::quoted(mode) + " (expected \"signin\" or \"signup\")");
  }
  auto cloud_url = cloud_base_url(*env);
  if (!cloud_url) return std::unexpected(cloud_url.error());

  auto socket = loopback::bind();
  if (!socket) return std::unexpected(socket.error());
  const std::uint16_t port = socket->port();

  std::string verifier = random_token();
  const std::string challenge = crypto::pkce_challenge(verifier);
  std::string state = random_token();
  const std::string redirect = redirect_uri(port);

  auto url = authorize_url(*cloud_url, redirect, challenge, state, mode);
  if (!url) return std::unexpected(url.error());  // the socket closes as it goes out of scope

  // Holding `env` by shared pointer keeps it alive for callbacks that come after begin() has
  // returned. run_blocking takes the work off the listener, whose handler must not block.
  loopback::CallbackHandler on_callback = [env](loopback::CallbackParams params, loopback::Answer answer) {
    env->run_blocking(
        [env, params = std::move(params), answer = std::move(answer)] { answer(handle_callback(*env, params)); });
  };
  auto listener = loopback::serve_one(*env->listener_context, std::move(*socket), std::move(on_callback), env->limits);

  // Declared outside the block so that the old attempt outlives the lock: cancel() can wait up to
  // five seconds, and that must not happen with the mutex held.
  std::optional<PendingAuth> previous;
  {
    auto guard = env->pending->lock();
    // A broken lock: the new listener runs on unattended and ends by itself.
    if (!guard) return std::unexpected(guard.error());
    // Stored before the browser opens, so the attempt is in place when the redirect arrives.
    previous = std::exchange(guard->slot(), PendingAuth{std::move(verifier), std::move(state), listener, port});
  }
  if (previous && previous->listener) previous->listener->cancel();

  return env->open_external(*url);
}

}  // namespace orvex::auth
