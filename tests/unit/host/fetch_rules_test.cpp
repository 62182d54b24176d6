/*
 * Tests the rules a page's request must pass before it is sent. checked_url() decides whether a
 * URL may be fetched, given the credential's name, the runtime's port, the cloud loopback origin
 * and a reader for stored endpoints. apply_credential() then replaces a page header with the
 * secret one, and the remaining tests cover forbidden headers and methods and the decoding of the
 * request object. Most tests are tables whose expected error texts are compared whole, so a change
 * of wording in the rules shows up here.
 */
#include <gtest/gtest.h>

#include "net/fetch_rules.hpp"
#include "net/forbidden_request.hpp"
#include "net/platform_fetch.hpp"

#include <boost/json.hpp>

namespace orvex::net {
namespace {

// Stands for a running runtime's port; the cases pass 0 for one that is not running.
constexpr std::uint16_t k_runtime = 4321;

// Folds both outcomes into one string, so a single comparison checks the decision and the exact
// reason for a refusal.
std::string verdict(const std::expected<url::Url, std::string>& checked) { return checked ? "allowed" : checked.error(); }

TEST(UrlRule, DecidesByHostSchemePortAndCredential) {
  // The "ai" secret's endpoint lives on models.example.net.
  const EndpointReader endpoint_of = [](std::string_view name) -> std::optional<std::string> {
    // Port 8443 and this path differ from those in the cases below, which shows that for a remote
    // endpoint just the host has to match.
    if (name == "ai" || name == "ai_probe") return "https://models.example.net:8443/v1/messages";
    return std::nullopt;
  };
  const std::optional<LoopbackOrigin> cloud = LoopbackOrigin{"localhost", 8787};
  struct Case {
    const char* url;
    std::optional<std::string_view> credential;
    std::uint16_t runtime_port;
    const char* expected;
  };
  const Case cases[] = {
      {"http://127.0.0.1:4321/api/view", "ai", k_runtime, "allowed"},
      {"http://127.0.0.1:4321/api/view", "ai", 0, "url_not_allowed: runtime not running"},
      {"http://localhost:4321/api/view", "ai", k_runtime, "allowed"},
      {"http://[::1]:4321/api/view", "ai", k_runtime, "allowed"},
      {"http://127.0.0.1:4322/", "ai", k_runtime, "url_not_allowed: runtime not running"},
      {"http://127.0.0.1/", "ai", k_runtime, "url_not_allowed: runtime not running"},  // no explicit port
      {"http://127.0.0.1/", std::nullopt, 0, "allowed"},                                // no credential: any loopback
      {"https://localhost:9/x", std::nullopt, 0, "allowed"},
      {"ftp://127.0.0.1:4321/", std::nullopt, k_runtime, "url_not_allowed: ftp://127.0.0.1:4321/"},
      {"http://127.0.0.2:4321/", "ai", k_runtime, "url_not_allowed: http://127.0.0.2:4321/"},
      // The cloud loopback origin: same host text and port only.
      {"http://localhost:8787/api/claims", "session", 0, "allowed"},
      {"http://127.0.0.1:8787/api/claims", "session", 0, "url_not_allowed: runtime not running"},
      {"http://127.0.0.1:8787/api/claims", "session", 8787, "allowed"},  // unless it is the runtime's port
      // Other hosts: https only; the fixed service hosts; the stored endpoint's host for ai/ai_probe.
      {"http://api.minimax.io/v1/chat/completions", "ai", 0, "url_not_allowed: http://api.minimax.io/v1/chat/completions"},
      {"https://api.minimax.io/v1/chat/completions", "ai", 0, "allowed"},
      {"https://api.anthropic.com/v1/messages", std::nullopt, 0, "allowed"},
      {"https://accounts.quellion.com/api/claims", "session", 0, "allowed"},
      {"https://example.com/", std::nullopt, 0, "url_not_allowed: https://example.com/"},
      {"https://example.com/", "session", 0, "url_not_allowed: https://example.com/"},
      {"https://models.example.net/other", "ai", 0, "allowed"},  // port and path of the endpoint not compared
      {"https://models.example.net/other", "ai_probe", 0, "allowed"},
      {"https://models.example.net/other", "session", 0, "url_not_allowed: https://models.example.net/other"},
      {"https://MODELS.example.net/", "ai", 0, "allowed"},  // hosts compare after normalisation
      {"not a url", std::nullopt, 0, "url_not_allowed: missing scheme"},
      {"mailto:someone@example.com", std::nullopt, 0, "url_not_allowed: mailto:someone@example.com"},
      {"http://user:pw@127.0.0.1:4321/", "ai", k_runtime, "allowed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verdict(checked_url(c.url, c.credential, c.runtime_port, cloud, endpoint_of)), c.expected)
        << c.url << " with " << (c.credential ? std::string(*c.credential) : "no credential");
  }
}

// A local AI service stored as the endpoint of "ai" (and of "ai_probe" while it is being
// validated): loopback, plain http allowed, but only at exactly that origin.
TEST(UrlRule, ALoopbackAiEndpointIsAllowedAtExactlyItsOrigin) {
  // One endpoint spells out its port and the other relies on the https default of 443, so both
  // ways of forming an origin are compared.
  const EndpointReader endpoint_of = [](std::string_view name) -> std::optional<std::string> {
    if (name == "ai") return "http://127.0.0.1:11434/v1/messages";
    if (name == "ai_probe") return "https://localhost/v1";
    return std::nullopt;
  };
  struct Case {
    const char* url;
    std::optional<std::string_view> credential;
    const char* expected;
  };
  // Port 4321 appears in none of these URLs and no cloud origin is passed, so an "allowed" can
  // come only from the stored endpoint. The refusals mostly change one part of the origin at a
  // time. The "ai_probe" row on port 11434 shows that a name is matched against its own endpoint
  // and not against that of "ai".
  const Case cases[] = {
      {"http://127.0.0.1:11434/v1/messages", "ai", "allowed"},
      {"http://127.0.0.1:11434/other/path", "ai", "allowed"},  // the origin counts, not the path
      {"http://127.0.0.1:11434/v1/messages", "session", "url_not_allowed: runtime not running"},
      {"http://127.0.0.1:11434/v1/messages", "ai_probe", "url_not_allowed: runtime not running"},
      {"http://127.0.0.1:11435/v1/messages", "ai", "url_not_allowed: runtime not running"},   // port
      {"https://127.0.0.1:11434/v1/messages", "ai", "url_not_allowed: runtime not running"},  // scheme
      {"http://localhost:11434/v1/messages", "ai", "url_not_allowed: runtime not running"},   // host text
      {"http://[::1]:11434/v1/messages", "ai", "url_not_allowed: runtime not running"},
      {"https://localhost:443/v1", "ai_probe", "allowed"},  // the scheme's default port
      {"http://localhost:443/v1", "ai_probe", "url_not_allowed: runtime not running"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verdict(checked_url(c.url, c.credential, k_runtime, std::nullopt, endpoint_of)), c.expected)
        << c.url << " with " << (c.credential ? std::string(*c.credential) : "no credential");
  }
}

TEST(UrlRule, TheCloudLoopbackOriginComesFromALoopbackUrlOnly) {
  struct Case {
    std::optional<std::string_view> url;
    std::optional<std::pair<std::string, std::uint16_t>> origin;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"http://localhost:8787", std::pair<std::string, std::uint16_t>{"localhost", 8787}},
      {"http://127.0.0.1/base/", std::pair<std::string, std::uint16_t>{"127.0.0.1", 80}},
      {"https://[::1]", std::pair<std::string, std::uint16_t>{"[::1]", 443}},
      {"https://accounts.quellion.com", std::nullopt},
      {"http://127.0.0.2:8787", std::nullopt},
      {"garbage", std::nullopt},
  };
  for (const auto& c : cases) {
    auto origin = cloud_loopback_origin(c.url);
    // Fatal on a mismatch, so that c.origin is known to hold a value when it is read below.
    ASSERT_EQ(origin.has_value(), c.origin.has_value()) << (c.url ? *c.url : "unset");
    if (origin) {
      EXPECT_EQ(origin->host, c.origin->first);
      EXPECT_EQ(origin->port, c.origin->second);
    }
  }
}

TEST(CredentialRule, PutsTheBearerHeaderInPlaceOfThePagesOwn) {
  struct Case {
    const char* credential;
    Headers expected_headers;  // after applying to {Authorization: page, x-api-key: page}
    // An empty string marks a case that should succeed; otherwise expected_headers is not looked
    // at.
    const char* error;
  };
  // Header names match without regard to case: the default "authorization" removes the page's
  // "Authorization", while the page's x-api-key stays. Naming x-api-key reverses this. An empty
  // scheme puts the bare token in the value, with no leading space. A kind that is absent or not a
  // string is reported as "". The \n in the token is a JSON escape that decodes to a real newline,
  // which would end the header line early, so that token is refused.
  const Case cases[] = {
      {R"({"kind":"bearer","token":"s3cr3t"})", {{"x-api-key", "page"}, {"authorization", "Bearer s3cr3t"}}, ""},
      {R"({"kind":"bearer","token":"s3cr3t","header":"x-api-key","scheme":""})",
       {{"Authorization", "page"}, {"x-api-key", "s3cr3t"}}, ""},
      {R"({"kind":"bearer","token":"s3cr3t","scheme":"Token"})", {{"x-api-key", "page"}, {"authorization", "Token s3cr3t"}}, ""},
      {R"({"kind":"basic","token":"s3cr3t"})", {}, R"(unsupported_credential: kind "basic" (bearer is the only shape today; #248))"},
      {R"({"token":"s3cr3t"})", {}, R"(unsupported_credential: kind "" (bearer is the only shape today; #248))"},
      {R"({"kind":7,"token":"s3cr3t"})", {}, R"(unsupported_credential: kind "" (bearer is the only shape today; #248))"},
      {R"({"kind":"bearer","token":5})", {}, "unsupported_credential: bearer credential missing token"},
      {R"({"kind":"bearer","token":"s3cr3t","header":"bad header"})", {},
       R"(unsupported_credential: invalid header name "bad header")"},
      {R"({"kind":"bearer","token":"s3cr3t\nInjected: yes"})", {}, "unsupported_credential: token is not a valid header value"},
      {R"({"kind":"bearer","token":"s3cr3t","header":"Host","scheme":""})", {},
       R"(unsupported_credential: forbidden header name "Host")"},
  };
  for (const auto& c : cases) {
    // Built afresh for each case, since apply_credential() changes the headers in place.
    Headers headers{{"Authorization", "page"}, {"x-api-key", "page"}};
    auto applied = apply_credential(headers, c.credential);
    if (*c.error) {
      ASSERT_FALSE(applied) << c.credential;
      EXPECT_EQ(applied.error(), c.error);
      EXPECT_EQ(applied.error().find("s3cr3t"), std::string::npos) << "the token never appears in an error";
    } else {
      // The streamed error() is evaluated only when the assertion fails, which is the only time an
      // error exists to be read.
      ASSERT_TRUE(applied) << c.credential << ": " << applied.error();
      EXPECT_EQ(headers, c.expected_headers) << c.credential;
    }
  }
}

TEST(ForbiddenRequest, NamesAndMethodsTheFetchStandardForbids) {
  struct Case {
    const char* name;
    const char* value;
    bool forbidden;
  };
  // The method override headers depend on their value: it is split at commas, trimmed and compared
  // without case, so "get, track" and " Connect " are forbidden while PATCH passes. Other names
  // are judged by themselves. "Hosts" shows that Host must match in full, whereas proxy- and sec-
  // match as prefixes.
  const Case headers[] = {
      {"Host", "evil.example", true},
      {"content-length", "0", true},
      {"Transfer-Encoding", "chunked", true},
      {"CONNECTION", "close", true},
      {"Cookie", "a=1", true},
      {"Origin", "null", true},
      {"Referer", "x", true},
      {"TE", "trailers", true},
      {"Proxy-Authorization", "Basic x", true},
      {"proxy-anything", "x", true},
      {"Sec-Fetch-Site", "none", true},
      {"X-HTTP-Method-Override", "TRACE", true},
      {"x-method-override", "get, track", true},
      {"X-HTTP-Method", " Connect ", true},
      {"X-HTTP-Method-Override", "PATCH", false},
      {"Authorization", "Bearer x", false},
      {"X-Api-Key", "x", false},
      {"X-Proxy-Id", "x", false},  // the prefixes count at the start only
      {"Content-Type", "application/json", false},
      {"Accept", "*/*", false},
      {"Hosts", "x", false},
  };
  for (const auto& c : headers) EXPECT_EQ(is_forbidden_header(c.name, c.value), c.forbidden) << c.name << ": " << c.value;
  for (const char* method : {"CONNECT", "trace", "Track"}) EXPECT_TRUE(is_forbidden_method(method)) << method;
  // TRACES guards against a prefix match on TRACE.
  for (const char* method : {"GET", "POST", "PATCH", "DELETE", "OPTIONS", "TRACES"}) {
    EXPECT_FALSE(is_forbidden_method(method)) << method;
  }
}

TEST(FetchRequest, DecodesTheRequestMembers) {
  // The unknown member "other" is ignored rather than refused.
  auto decoded = fetch_request_from(boost::json::parse(
      R"({"url":"https://x","method":"POST","headers":{"b":"2","a":"1"},"body":"{}","credential":"ai","other":1})")
                                        .as_object());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->method, "POST");
  EXPECT_EQ(decoded->headers, (Headers{{"b", "2"}, {"a", "1"}}));
  EXPECT_EQ(decoded->body, "{}");
  EXPECT_EQ(decoded->credential, "ai");
  // An explicit null is accepted and reads like an absent member; the method stays unset instead
  // of becoming an empty string.
  auto nulls = fetch_request_from(boost::json::parse(R"({"url":"u","method":null,"headers":null})").as_object());
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->method);
  // In turn: the required url is missing, url is not a string, a header value is not a string, and
  // body is neither a string nor null.
  for (const char* bad : {R"({})", R"({"url":1})", R"({"url":"u","headers":{"a":1}})", R"({"url":"u","body":[]})"}) {
    auto refused = fetch_request_from(boost::json::parse(bad).as_object());
    ASSERT_FALSE(refused) << bad;
    EXPECT_TRUE(refused.error().starts_with("invalid argument \"req\" for command \"platform_fetch\": ")) << refused.error();
  }
}

}  // namespace
}  // namespace orvex::net
