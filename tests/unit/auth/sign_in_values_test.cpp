// The sign-in's values and texts: PKCE, the authorize URL, the token forms and
// answers, the callback parameters and the pending-attempt lock.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "auth/callback.hpp"
#include "auth/pending_auth.hpp"
#include "auth/pkce.hpp"
#include "auth/sign_in.hpp"
#include "auth/token_responses.hpp"
#include "crypto/pkce.hpp"
#include "result.hpp"

namespace orvex::auth {
namespace {

// The verifier and challenge are the RFC's published pair, so this catches a wrong hash, the wrong
// base64 alphabet or leftover padding, which a round trip through our own code could miss.
TEST(Pkce, MatchesRfc7636AppendixB) {
  EXPECT_EQ(crypto::pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// A length of 43 is what unpadded base64url gives for 32 bytes: 256 bits at 6 bits per character
// is 42.67, rounded up. It is also the shortest verifier that PKCE allows.
TEST(Pkce, RandomTokensAre43UrlSafeCharactersAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string token = random_token();
    ASSERT_EQ(token.size(), 43u);
    EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    seen.insert(token);
  }
  // The set drops duplicates, so a size of 64 means that no two tokens were equal.
  EXPECT_EQ(seen.size(), 64u);
  EXPECT_EQ(crypto::pkce_challenge(random_token()).size(), 43u);
}

TEST(Pkce, RedirectUriNamesTheLoopbackPort) {
  EXPECT_EQ(redirect_uri(49152), "http://127.0.0.1:49152/callback");
  EXPECT_EQ(redirect_uri(1), "http://127.0.0.1:1/callback");
}

// Comparing the whole string fixes the order as well as the encoding. The space in the scope
// becomes "+", and in the redirect address ":" becomes %3A and "/" becomes %2F.
TEST(AuthorizeUrl, AppendsThePairsInOrderFormEncoded) {
  auto url = authorize_url("https://cloud.test", "http://127.0.0.1:5000/callback", "CH", "ST", "signup");
  ASSERT_TRUE(url.has_value()) << url.error();
  EXPECT_EQ(*url,
            "https://cloud.test/authorize/"
            "begin?response_type=code&client_id=orvex-desktop"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2Fcallback&code_"
            "challenge=CH&code_challenge_method=S256"
            "&state=ST&scope=profile+email&mode=signup");
}

TEST(AuthorizeUrl, TrailingSlashesAndPathsOfTheBase) {
  const std::string tail =
      "?response_type=code&client_id=orvex-desktop&redirect_uri=r&code_"
      "challenge=c"
      "&code_challenge_method=S256&state=s&scope=profile+email&mode=signin";
  struct Case {
    std::string base, expected;
  };
  // However many slashes end the base, exactly one stands before "authorize". A path in the base
  // is kept, so "/gate//" leads to "/gate/authorize/begin".
  for (const Case& c : std::vector<Case>{
           {"https://cloud.test", "https://cloud.test/authorize/begin" + tail},
           {"https://cloud.test/", "https://cloud.test/authorize/begin" + tail},
           {"https://cloud.test///", "https://cloud.test/authorize/begin" + tail},
           {"https://cloud.test/gate//", "https://cloud.test/gate/authorize/begin" + tail},
           {"https://127.0.0.1:8443/", "https://127.0.0.1:8443/authorize/begin" + tail},
       }) {
    SCOPED_TRACE(c.base);
    // An error result compares unequal to a string, so a refused base fails this check without its
    // value being read.
    EXPECT_EQ(authorize_url(c.base, "r", "c", "s", "signin"), c.expected);
  }
  EXPECT_EQ(trim_trailing_slashes("https://a.test//"), "https://a.test");
  EXPECT_EQ(trim_trailing_slashes("///"), "");
}

TEST(AuthorizeUrl, AnUnparsableBaseIsRefusedWithTheTrimmedBaseQuoted) {
  for (std::string base : {"not a url/", "", "https://[::1/"}) {
    SCOPED_TRACE(base);
    auto url = authorize_url(base, "r", "c", "s", "signin");
    ASSERT_FALSE(url.has_value());
    // The message quotes the base after trimming, so "not a url/" appears in it as "not a url".
    // The empty base appears as an empty pair of quotes.
    const std::string trimmed(trim_trailing_slashes(base));
    // Only the beginning is compared; the parser's own explanation follows the colon.
    EXPECT_TRUE(url.error().starts_with("invalid cloud auth url \"" + trimmed + "\": ")) << url.error();
  }
}

// The values are still unencoded here: the space in "the code" stays a space, so encoding has to
// happen when the form is sent.
TEST(TokenForm, HasTheFivePairsInOrder) {
  EXPECT_EQ(token_form("http://127.0.0.1:1/callback", "the code", "ver"),
            (std::vector<std::pair<std::string, std::string>>{{"grant_type", "authorization_code"},
                                                              {"code", "the code"},
                                                              {"code_verifier", "ver"},
                                                              {"client_id", "orvex-desktop"},
                                                              {"redirect_uri", "http://127.0.0.1:1/callback"}}));
}

// An empty token marks a case that must fail. Only then is the error text looked at.
struct TokenCase {
  std::string body;
  std::string token;  // expected token, or
  std::string error;  // expected error text (a prefix when it ends with ": ")
};

// Takes the parser as a function pointer, so both token endpoints are held to the same rules.
void check_reader(Result<std::string> (*reader)(std::string_view), const std::vector<TokenCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto answer = reader(c.body);
    if (!c.token.empty()) {
      EXPECT_EQ(answer, c.token);
    } else {
      ASSERT_FALSE(answer.has_value());
      // Both conditions are needed. "token endpoint returned invalid_grant: " also ends with a
      // colon and a space, but it is the complete text for an answer without a description and
      // must match exactly.
      if (c.error.ends_with(": ") && c.error.starts_with("invalid")) {
        EXPECT_TRUE(answer.error().starts_with(c.error)) << answer.error();
        // The prefix alone is not enough: some detail from the JSON parser has to follow it.
        EXPECT_GT(answer.error().size(), c.error.size());
      } else {
        EXPECT_EQ(answer.error(), c.error);
      }
    }
  }
}

// A string in "error" wins even when an access token is present, while a number there is ignored
// and the token is used. A description that is absent or not a string leaves the text after the
// colon empty.
TEST(TokenResponses, AccessTokenAnswers) {
  check_reader(parse_token_response,
               {{R"({"access_token":"A1","token_type":"Bearer"})", "A1", ""},
                {R"({"error":"invalid_grant","error_description":"code used"})", "",
                 "token endpoint returned invalid_grant: code used"},
                {R"({"error":"invalid_grant"})", "", "token endpoint returned invalid_grant: "},
                {R"({"error":"e","error_description":5,"access_token":"A"})", "", "token endpoint returned e: "},
                {R"({"error":7,"access_token":"A2"})", "A2", ""},
                {R"({"access_token":null})", "", "token response missing access_token"},
                {R"(["access_token"])", "", "token response missing access_token"},
                {"<html>", "", "invalid token response: "},
                {"", "", "invalid token response: "}});
}

// The field here is "token": an answer that carries only "access_token" counts as missing it.
TEST(TokenResponses, SessionTokenAnswers) {
  check_reader(parse_native_token_response,
               {{R"({"token":"S1"})", "S1", ""},
                {R"({"error":"denied","error_description":"no"})", "", "native token endpoint returned denied: no"},
                {R"({"error":"denied"})", "", "native token endpoint returned denied: "},
                {R"({"access_token":"A"})", "", "native-token response missing token"},
                {"{", "", "invalid native-token response: "}});
}

TEST(TokenResponses, BodiesAndTheStoredCredential) {
  // The quote inside the token must come out escaped, which pasting the token into a JSON text
  // would not do.
  EXPECT_EQ(native_token_body("a\"b"), R"({"access_token":"a\"b"})");
  EXPECT_EQ(session_credential("tok"), R"({"kind":"bearer","token":"tok"})");
}

TEST(CallbackParams, ReadsStateErrorAndCode) {
  using Params = loopback::CallbackParams;
  struct Case {
    Params params;
    std::string kind, first,
        state;  // kind: code / error / ignore (first = the reason)
  };
  // State is checked first, then a non-empty error, then the code. An error therefore wins over a
  // code sent with it, an empty error is skipped, and without a state even access_denied is
  // ignored.
  const std::vector<Case> cases{
      {{{"state", "s"}, {"code", "c"}}, "code", "c", "s"},
      {{{"state", "s"}, {"error", "access_denied"}, {"code", "c"}}, "error", "access_denied", "s"},
      {{{"state", "s"}, {"error", ""}, {"code", "c"}}, "code", "c", "s"},
      {{{"state", "s"}, {"code", ""}}, "ignore", "callback missing code", ""},
      {{{"state", "s"}, {"error_description", "x"}}, "ignore", "callback missing code", ""},
      {{{"code", "c"}}, "ignore", "callback missing state", ""},
      {{{"state", ""}, {"error", "access_denied"}}, "ignore", "callback missing state", ""},
      {{}, "ignore", "callback missing state", ""},
  };
  for (const auto& c : cases) {
    auto answer = parse_callback_params(c.params);
    if (c.kind == "code") {
      // The type is asserted first because std::get throws when the variant holds another
      // alternative.
      ASSERT_TRUE(std::holds_alternative<CodeAnswer>(answer));
      EXPECT_EQ(std::get<CodeAnswer>(answer).code, c.first);
      EXPECT_EQ(std::get<CodeAnswer>(answer).state, c.state);
    } else if (c.kind == "error") {
      ASSERT_TRUE(std::holds_alternative<ErrorAnswer>(answer));
      EXPECT_EQ(std::get<ErrorAnswer>(answer).error, c.first);
      EXPECT_EQ(std::get<ErrorAnswer>(answer).state, c.state);
    } else {
      ASSERT_TRUE(std::holds_alternative<Ignore>(answer));
      EXPECT_EQ(std::get<Ignore>(answer).reason, c.first);
    }
  }
}

// try_handle_callback's decisions that happen before any network call.
TEST(TryHandleCallback, MatchesThePendingStateUnderTheLock) {
  PendingAuthState pending;
  SignInEnv env;
  env.pending = &pending;
  // Returning no address makes the code path stop before it would contact a server.
  env.cloud_auth_url = [] { return std::optional<std::string>(); };
  // Puts a fresh attempt in the slot. The guard is released when the lambda returns, so the
  // handler can take the lock afterwards.
  auto arm = [&] {
    auto guard = pending.lock();
    guard->slot() = PendingAuth{"verifier", "the-state", nullptr, 5000};
  };
  auto outcome = [&](loopback::CallbackParams params) { return try_handle_callback(env, params); };

  arm();
  EXPECT_EQ(outcome({{"state", "other"}, {"code", "c"}}).text, "state mismatch or no pending sign-in");
  EXPECT_EQ(outcome({{"state", "other"}, {"error", "access_denied"}}).text,
            "error callback with a state we didn't issue");
  // A callback with a foreign state must leave the attempt in place. Otherwise a stray request to
  // the loopback port could end a sign-in that is still under way.
  EXPECT_TRUE(pending.lock()->slot().has_value());

  auto denied = outcome({{"state", "the-state"}, {"error", "access_denied"}});
  EXPECT_EQ(denied.kind, CallbackOutcome::Kind::failed);
  EXPECT_EQ(denied.text, "authorization server returned access_denied");
  EXPECT_EQ(denied.code, "access_denied");
  // A matching state uses up the attempt even when the server reports an error, so arm() is needed
  // again before the next case.
  EXPECT_FALSE(pending.lock()->slot().has_value());

  arm();
  auto unavailable = outcome({{"state", "the-state"}, {"error", "temporarily_unavailable"}});
  // The code given to the caller is not always the server's own word: access_denied passes through
  // above, but temporarily_unavailable is reported as server_error.
  EXPECT_EQ(unavailable.code, "server_error");
  EXPECT_FALSE(pending.lock()->slot().has_value());
  // The state was right a moment ago, but the slot is now empty, so the repeated callback is
  // ignored rather than failed.
  EXPECT_EQ(outcome({{"state", "the-state"}, {"code", "c"}}).kind, CallbackOutcome::Kind::ignored);

  // The code answer takes the attempt before anything else; with no cloud
  // configured the attempt is over all the same.
  arm();
  auto unconfigured = outcome({{"state", "the-state"}, {"code", "c"}});
  EXPECT_EQ(unconfigured.kind, CallbackOutcome::Kind::failed);
  EXPECT_EQ(unconfigured.text, "cloud auth url not configured");
  EXPECT_EQ(unconfigured.code, "server_error");
  EXPECT_FALSE(pending.lock()->slot().has_value());
}

TEST(PendingAuthLock, ASectionThatThrowsPoisonsTheLock) {
  PendingAuthState pending;
  // The temporary guard is released at the end of this statement. This normal release must not
  // poison the lock, or the next lock() would already fail.
  ASSERT_TRUE(pending.lock().has_value());
  // The guard is destroyed while the exception unwinds the block, and that is what marks the lock
  // as poisoned.
  EXPECT_THROW(
      {
        auto guard = pending.lock();
        throw std::runtime_error("failed while holding");
      },
      std::runtime_error);
  auto again = pending.lock();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "pending-auth lock poisoned");

  SignInEnv env;
  env.pending = &pending;
  // No attempt was ever stored, yet the outcome is failed rather than ignored: the lock error is
  // reported before any state is compared.
  auto outcome = try_handle_callback(env, {{"state", "s"}, {"code", "c"}});
  EXPECT_EQ(outcome.kind, CallbackOutcome::Kind::failed);
  EXPECT_EQ(outcome.text, "pending-auth lock poisoned");
  EXPECT_EQ(outcome.code, "server_error");
}

}  // namespace
}  // namespace orvex::auth
