/*
 * Runs the server side of a browser sign-in for a native app and then issues its tokens. Values
 * pass down a chain: a checked authorize request waits under an id, a decision turns it into a
 * code, the code with its PKCE verifier buys an access token, and that buys a session. The claims
 * and Gmail token endpoints then ask for the session as a bearer token. The maps and sets behind
 * this chain are shared between requests under one mutex. It is not recursive, so a method must
 * let go of it before calling another that locks.
 */
#include "account_service.hpp"

#include <boost/json.hpp>
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <array>
#include <chrono>

#include "pages.hpp"
#include "text/base64url.hpp"
#include "url/form_urlencoded.hpp"
#include "url/url.hpp"

namespace orvex::devcloud {
namespace json = boost::json;
namespace {

constexpr std::string_view k_client_id = "orvex-desktop";
constexpr std::string_view k_audience = "tolvan-gate";
constexpr std::chrono::seconds k_gmail_token_lifetime{3600};

std::map<std::string, std::string> form(std::string_view text) {
  std::map<std::string, std::string> fields;
  // A repeated name keeps its last value: "a=1&a=2" ends as a=2. The moves are fine because the
  // parsed list is a temporary that lives until the loop ends.
  for (auto &[name, value] : url::parse_form_urlencoded(text))
    fields[std::move(name)] = std::move(value);
  return fields;
}

// A missing field and an empty one both come back as an empty string, so callers test for either
// with one comparison.
std::string get(const std::map<std::string, std::string> &fields,
                const std::string &name) {
  auto found = fields.find(name);
  return found == fields.end() ? std::string() : found->second;
}

Reply json_reply(unsigned status, const json::object &body) {
  return Reply{
      status, {{"Content-Type", "application/json"}}, json::serialize(body)};
}

Reply oauth_error(unsigned status, std::string_view error,
                  std::string_view description) {
  return json_reply(status,
                    {{"error", error}, {"error_description", description}});
}

Reply redirect(std::string location) {
  return Reply{302, {{"Location", std::move(location)}}, {}};
}

bool equal_in_constant_time(std::string_view a, std::string_view b) {
  // The lengths must match first, since CRYPTO_memcmp reads a.size() bytes from both sides. Its
  // running time doesn't depend on where the bytes differ.
  return a.size() == b.size() &&
         CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The S256 transform of PKCE: hash the verifier, then write the 32 raw digest bytes, not their hex
// form, as base64url. The result has to have the same form as the challenge the client sent to
// authorize_begin.
std::string s256(std::string_view verifier) {
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char *>(verifier.data()),
         verifier.size(), digest.data());
  return text::base64url(digest);
}

// The only redirect URIs a native client may name: http on the loopback address
// with a port and the path "/callback".
bool is_loopback_redirect(std::string_view uri) {
  // Text that doesn't parse as a URL yields no value and counts as not loopback.
  auto parsed = url::Url::parse(uri);
  return parsed && parsed->scheme() == "http" &&
         parsed->hostname() == "127.0.0.1" && parsed->explicit_port() &&
         parsed->pathname() == "/callback" && parsed->search().empty() &&
         parsed->hash().empty();
}

std::string with_query(const std::string &uri,
                       const std::vector<url::FormField> &fields) {
  // The "?" is added without looking for one already there. That relies on is_loopback_redirect
  // having turned down URIs with a query or a fragment; a looser check there would need a change
  // here.
  return uri + "?" + url::serialize_form_urlencoded(fields);
}

std::string bearer(const Request &request) {
  const std::string authorization = request.header("Authorization");
  constexpr std::string_view prefix = "Bearer ";
  // "<=" makes a bare "Bearer " with nothing after it the same as no header, so a non-empty result
  // always holds at least one character of token. The scheme is matched with exact case.
  if (authorization.size() <= prefix.size() ||
      !authorization.starts_with(prefix))
    return {};
  return authorization.substr(prefix.size());
}

} // namespace

AccountService::AccountService(ServiceOptions options, Signer signer)
    : options_(std::move(options)), signer_(std::move(signer)) {}

// Takes the lock because claims_token reads the issuer while other requests may be running. Tokens
// signed earlier keep the issuer they were signed with.
void AccountService::set_base_url(std::string base_url) {
  std::lock_guard lock(mutex_);
  options_.base_url = std::move(base_url);
}

Reply AccountService::handle(const Request &request) {
  const std::string_view path = request.path();
  // Inside this function the name hides the get() helper above, so form fields can't be read here.
  const bool get = request.method == "GET" || request.method == "HEAD";
  const bool post = request.method == "POST";
  if (get && path == "/authorize/begin")
    return authorize_begin(request);
  if (get && path == "/authorize/decide")
    return authorize_decide(request);
  if (get && path == "/authorized")
    return authorized(request);
  if (post && path == "/api/auth/oauth2/token")
    return token(request);
  if (post && path == "/api/native/token")
    return native_token(request);
  if (get && path == "/api/auth/token")
    return claims_token(request);
  if (get && path == "/api/auth/jwks")
    return Reply{
        200, {{"Content-Type", "application/json"}}, signer_.jwks_json()};
  if (get && path == "/gmail/access-token")
    return gmail_access_token(request);
  if (post && path == "/api/auth/sign-out")
    return sign_out(request);
  // A known path with the wrong method also ends here, as a 404 and not a 405.
  return json_reply(404, {{"error", "not_found"}});
}

Reply AccountService::authorize_begin(const Request &request) {
  const auto query = form(request.query());
  // Refusals are shown as a page and not sent to redirect_uri, which may itself be the field that
  // failed.
  auto refuse = [](std::string_view why) {
    return page(400, "Sign-in request refused",
                "<p>" + escape_html(why) + "</p>");
  };
  if (get(query, "response_type") != "code")
    return refuse("response_type must be \"code\"");
  if (get(query, "client_id") != k_client_id)
    return refuse("unknown client_id");
  if (!is_loopback_redirect(get(query, "redirect_uri")))
    return refuse("redirect_uri must be http://127.0.0.1:<port>/callback");
  if (get(query, "code_challenge_method") != "S256")
    return refuse("code_challenge_method must be S256");
  // A SHA-256 digest has 256 bits and a base64url character carries 6: 42 characters hold 252
  // bits, so 43 are needed without padding. Any other length could never equal what s256() returns
  // in token().
  if (get(query, "code_challenge").size() != 43)
    return refuse("code_challenge must be 43 characters");
  if (get(query, "state").empty())
    return refuse("state is required");
  const std::string mode = get(query, "mode");
  if (mode != "signin" && mode != "signup")
    return refuse("mode must be signin or signup");

  AuthorizeRequest authorize{get(query, "redirect_uri"),
                             get(query, "code_challenge"), get(query, "state"),
                             mode};
  // With a preset decision no page is shown and nothing enters waiting_; the request has still
  // passed all the checks above.
  if (options_.auto_decision != AutoDecision::none)
    return decide(authorize, options_.auto_decision == AutoDecision::approve);

  // Only this id goes into the page's form. The redirect URI, challenge and state stay in
  // waiting_, so the form can't change them.
  const std::string id = random_token();
  {
    std::lock_guard lock(mutex_);
    waiting_[id] = authorize;
  }
  const std::string action =
      mode == "signup" ? "Create the account and continue as " : "Continue as ";
  return page(200, mode == "signup" ? "Sign up to Orvex" : "Sign in to Orvex",
              "<p>The desktop app asks to sign in.</p>" + demo_keys_html() +
                  "<form method=\"get\" "
                  "action=\"/authorize/decide\">"
                  "<input type=\"hidden\" name=\"request\" value=\"" +
                  id +
                  "\">"
                  "<button name=\"decision\" value=\"approve\" "
                  "data-testid=\"approve\">" +
                  escape_html(action + options_.account.name) +
                  "</button><button name=\"decision\" value=\"cancel\" "
                  "data-testid=\"cancel\">Cancel</button></form>");
}

Reply AccountService::authorize_decide(const Request &request) {
  const auto query = form(request.query());
  AuthorizeRequest authorize;
  {
    // The block ends the lock before decide(), which takes the same mutex when it stores the code.
    // Finding and erasing under one lock means a page can be answered once; a second click gets
    // the "expired" page.
    std::lock_guard lock(mutex_);
    auto found = waiting_.find(get(query, "request"));
    if (found == waiting_.end())
      return page(400, "Sign-in request expired",
                  "<p>Start the sign-in again.</p>");
    authorize = found->second;
    waiting_.erase(found);
  }
  // Anything other than "approve", including a missing decision, counts as a cancel.
  return decide(authorize, get(query, "decision") == "approve");
}

// Both outcomes go back to the client's redirect URI with its own state, so it can match the
// answer to its request. Must be called without the mutex held.
Reply AccountService::decide(const AuthorizeRequest &authorize, bool approve) {
  if (!approve)
    return redirect(
        with_query(authorize.redirect_uri,
                   {{"error", "access_denied"}, {"state", authorize.state}}));
  const std::string code = random_token();
  {
    std::lock_guard lock(mutex_);
    // Keeps just what token() has to compare later: the redirect URI and the challenge.
    codes_[code] = Code{authorize.redirect_uri, authorize.challenge};
  }
  return redirect(with_query(authorize.redirect_uri,
                             {{"code", code}, {"state", authorize.state}}));
}

Reply AccountService::token(const Request &request) {
  const auto fields = form(request.body);
  if (get(fields, "grant_type") != "authorization_code") {
    return oauth_error(400, "unsupported_grant_type",
                       "only authorization_code is supported");
  }
  // Up to here the code hasn't been touched, so a wrong grant type or client id doesn't use it up.
  if (get(fields, "client_id") != k_client_id)
    return oauth_error(401, "invalid_client", "unknown client_id");
  Code code;
  {
    std::lock_guard lock(mutex_);
    auto found = codes_.find(get(fields, "code"));
    if (found == codes_.end())
      return oauth_error(400, "invalid_grant", "unknown or used code");
    code = found->second;
    // Erasing before the two checks below means a wrong redirect_uri or verifier costs the client
    // its code, and it has to start the sign-in again. A code therefore allows one guess at the
    // verifier.
    codes_.erase(found); // one use, whatever happens next
  }
  if (get(fields, "redirect_uri") != code.redirect_uri)
    return oauth_error(400, "invalid_grant", "redirect_uri mismatch");
  // Proves that the caller began this sign-in: only it knows the verifier whose hash was sent as
  // the challenge.
  if (!equal_in_constant_time(s256(get(fields, "code_verifier")),
                              code.challenge)) {
    return oauth_error(400, "invalid_grant",
                       "code_verifier does not match the code_challenge");
  }
  const std::string access_token = random_token();
  {
    std::lock_guard lock(mutex_);
    access_tokens_.insert(access_token);
  }
  return json_reply(200, {{"access_token", access_token},
                          {"token_type", "Bearer"},
                          {"expires_in", 300}});
}

Reply AccountService::native_token(const Request &request) {
  // With an error code passed in, bad JSON is reported through it and not thrown. Bad JSON, a
  // non-object and a missing member all leave the pointer null and share one reply.
  json::error_code error;
  json::value body = json::parse(request.body, error);
  const json::value *access =
      (!error && body.is_object())
          ? body.get_object().if_contains("access_token")
          : nullptr;
  if (!access || !access->is_string())
    return oauth_error(400, "invalid_request", "access_token is required");
  std::lock_guard lock(mutex_);
  // erase() returns how many entries it removed, so looking up and using up the token are one
  // step. Of two requests with the same token, one gets 1 and a session, the other gets 0 and the
  // error.
  if (access_tokens_.erase(std::string(access->get_string())) == 0) {
    return oauth_error(400, "invalid_grant", "unknown or used access token");
  }
  const std::string session = random_token();
  sessions_.insert(session);
  return json_reply(200, {{"token", session}});
}

// Locks the mutex itself, so callers check the session before taking it.
bool AccountService::has_session(const Request &request) {
  const std::string token = bearer(request);
  std::lock_guard lock(mutex_);
  return !token.empty() && sessions_.contains(token);
}

Reply AccountService::claims_token(const Request &request) {
  if (!has_session(request))
    return json_reply(401, {{"error", "invalid_session"}});
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // Copied under the lock, since set_base_url may replace it. The account is set only by the
  // constructor and can be read without one.
  std::string issuer;
  {
    std::lock_guard lock(mutex_);
    issuer = options_.base_url;
  }
  const Account &account = options_.account;
  // Times are whole Unix seconds: issued at 1000, the claims expire at 4600.
  json::object claims{
      {"iss", issuer},
      {"aud", k_audience},
      {"sub", account.sub},
      {"email", account.email},
      {"name", account.name},
      {"org", account.org},
      {"ent", json::object{{"plan", "devcloud"}, {"gmail", true}}},
      {"iat", now},
      {"exp", now + 3600}};
  auto token = signer_.sign(json::serialize(claims));
  if (!token)
    return json_reply(500, {{"error", "signing_failed"}});
  return json_reply(200, {{"token", *token}});
}

Reply AccountService::gmail_access_token(const Request &request) {
  if (!has_session(request))
    return json_reply(401, {{"error", "not signed in"}});
  const std::string token = "devcloud-gmail-" + random_token();
  {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    // Expired entries are dropped each time a token is issued, which keeps the map from growing
    // with old ones. "<= now" is the exact opposite of the test in gmail_token_valid, so no entry
    // removed here would still pass there. The steady clock keeps expiry unaffected by changes to
    // the system time.
    std::erase_if(gmail_tokens_,
                  [now](const auto &entry) { return entry.second <= now; });
    gmail_tokens_.emplace(token, now + k_gmail_token_lifetime);
  }
  return json_reply(200, {{"accessToken", token},
                          {"expiresIn", k_gmail_token_lifetime.count()}});
}

bool AccountService::gmail_token_valid(std::string_view token) {
  std::lock_guard lock(mutex_);
  // The map's std::less<> comparator lets a string_view be looked up without building a string.
  auto found = gmail_tokens_.find(token);
  return found != gmail_tokens_.end() &&
         found->second > std::chrono::steady_clock::now();
}

Reply AccountService::sign_out(const Request &request) {
  const std::string token = bearer(request);
  std::lock_guard lock(mutex_);
  // Erasing an unknown or empty token does nothing, so signing out twice gets the same 200 reply.
  sessions_.erase(token);
  return json_reply(200, json::object{});
}

Reply AccountService::authorized(const Request &request) {
  // An absent error means success. The text comes from the address, so it is escaped before it
  // goes into the page.
  const std::string error = get(form(request.query()), "error");
  if (error.empty())
    return page(200, "Signed in",
                "<p data-testid=\"outcome\">You can return to Orvex.</p>");
  return page(200, "Sign-in did not complete",
              "<p data-testid=\"outcome\">" + escape_html(error) +
                  "</p><p>Start again from Orvex.</p>");
}

} // namespace orvex::devcloud
