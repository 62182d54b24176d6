// The parser behaviour that the credentialed fetch's URL rule relies on:
// host normalisation, loopback spellings, ports, and failure reason texts.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "url/url.hpp"

namespace {

using orvex::url::Url;

struct HostCase {
  const char* input;
  const char* host;  // Url::host(): hostname plus an explicit port
  const char* hostname;
  std::optional<std::uint16_t> explicit_port;
  std::optional<std::uint16_t> port_or_default;
};

class HostNormalisation : public testing::TestWithParam<HostCase> {};

// The ASSERT ends the case before url is dereferenced, since a failed parse holds only the reason
// text.
TEST_P(HostNormalisation, GivesTheCanonicalHostText) {
  const HostCase& c = GetParam();
  const auto url = Url::parse(c.input);
  ASSERT_TRUE(url) << c.input << ": " << url.error();
  EXPECT_EQ(url->host(), c.host);
  EXPECT_EQ(url->hostname(), c.hostname);
  EXPECT_EQ(url->explicit_port(), c.explicit_port);
  EXPECT_EQ(url->port_or_default(), c.port_or_default);
}

INSTANTIATE_TEST_SUITE_P(UrlRule, HostNormalisation,
                         testing::Values(
                             // Host names are lower-cased.
                             HostCase{"http://LOCALHOST:8080/", "localhost:8080", "localhost", 8080, 8080},
                             // IPv6 is serialized compressed, so "[0:0::1]" is the loopback "[::1]".
                             HostCase{"http://[0:0::1]/", "[::1]", "[::1]", std::nullopt, 80},
                             HostCase{"http://[0:0:0:0:0:0:0:1]:9/", "[::1]:9", "[::1]", 9, 9},
                             // Numeric IPv4 forms collapse to dotted decimal.
                             HostCase{"http://0x7f.1/", "127.0.0.1", "127.0.0.1", std::nullopt, 80},
                             HostCase{"http://2130706433/", "127.0.0.1", "127.0.0.1", std::nullopt, 80},
                             HostCase{"http://0177.0.0.1/", "127.0.0.1", "127.0.0.1", std::nullopt, 80},
                             // Other loopback-range addresses keep their own text.
                             HostCase{"https://127.0.0.2/", "127.0.0.2", "127.0.0.2", std::nullopt, 443},
                             // Default ports are elided, explicit other ports kept.
                             HostCase{"https://example.com:443/", "example.com", "example.com", std::nullopt, 443},
                             HostCase{"http://example.com:80/", "example.com", "example.com", std::nullopt, 80},
                             HostCase{"https://example.com:80/", "example.com:80", "example.com", 80, 80},
                             HostCase{"http://example.com:0443/", "example.com:443", "example.com", 443, 443},
                             HostCase{"ws://example.com:80/", "example.com", "example.com", std::nullopt, 80},
                             // Non-special schemes have no default port.
                             HostCase{"foo://Example.COM/", "Example.COM", "Example.COM", std::nullopt, std::nullopt},
                             // International names become their ASCII form.
                             HostCase{"https://B\xC3\xBC"
                                      "cher.de/",
                                      "xn--bcher-kva.de", "xn--bcher-kva.de", std::nullopt, 443}));

TEST(UrlRule, LoopbackNamesAreExactTexts) {
  // Plain comparison is enough only because hostname() returns the normalised text: case, IPv6
  // compression and numeric IPv4 forms are already settled by the parser. The port is absent from
  // hostname(), so it cannot affect the match.
  const auto is_loopback_name = [](const Url& url) {
    const std::string host = url.hostname();
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
  };
  for (const char* input : {"http://127.0.0.1:1/", "http://LocalHost/", "http://[::1]/", "http://0x7f000001/"})
    EXPECT_TRUE(is_loopback_name(*Url::parse(input))) << input;
  for (const char* input : {"https://127.0.0.2/", "http://localhost.:1/", "http://[::2]/", "http://sub.localhost/"})
    EXPECT_FALSE(is_loopback_name(*Url::parse(input))) << input;
}

TEST(UrlRule, UrlsWithoutHostAreRecognised) {
  // None of these has "//" after the scheme, which is what introduces a host; "foo:/path" shows
  // that a path starting with a slash does not change that.
  for (const char* input : {"mailto:a@b.c", "data:text/plain,x", "foo:/path"}) {
    const auto url = Url::parse(input);
    ASSERT_TRUE(url) << input;
    EXPECT_FALSE(url->has_host()) << input;
  }
  // file URLs have an (empty) host.
  EXPECT_TRUE(Url::parse("file:///etc/hosts")->has_host());
}

struct FailureCase {
  const char* input;
  const char* reason;
};

class FailureReason : public testing::TestWithParam<FailureCase> {};

// The reason is shown after "url_not_allowed: ", so it must name the problem.
TEST_P(FailureReason, NamesTheProblem) {
  const auto url = Url::parse(GetParam().input);
  // url->href() is evaluated only when the assertion fails, which is exactly when url holds a
  // value.
  ASSERT_FALSE(url) << GetParam().input << " parsed as " << url->href();
  EXPECT_EQ(url.error(), GetParam().reason);
}

// The numeric limits are hit from just outside: 65536 is one above the largest port, 256 one above
// the largest IPv4 part, and nine groups one more than IPv6 has. The twenty-digit port does not
// fit in 64 bits, so it must be refused rather than wrap into range. "%00" is refused because the
// host is percent-decoded before its characters are checked. The last host begins with a label
// made only of a zero-width joiner.
INSTANTIATE_TEST_SUITE_P(
    UrlRule, FailureReason,
    testing::Values(FailureCase{"", "missing scheme"}, FailureCase{"/relative/path", "missing scheme"},
                    FailureCase{"http://", "missing host"}, FailureCase{"http://user@/", "credentials without host"},
                    FailureCase{"http://example.com:65536/", "port out of range"},
                    FailureCase{"http://example.com:99999999999999999999/", "port out of range"},
                    FailureCase{"http://example.com:8o/", "invalid port"},
                    FailureCase{"http://[::1/", "invalid IPv6 address"},
                    FailureCase{"http://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
                    FailureCase{"http://1.2.3.256/", "invalid IPv4 address"},
                    FailureCase{"http://a<b/", "forbidden host code point"},
                    FailureCase{"http://%00/", "forbidden host code point"},
                    FailureCase{"foo://a b/", "forbidden host code point"},
                    FailureCase{"http://\xE2\x80\x8D.example/", "invalid international domain name"}));

TEST(Url, ParsesAgainstABase) {
  // Every component is filled in, so each case shows which ones the input replaces. A relative
  // path replaces the last segment "c" and drops the query; "../d?x" also removes "b", giving
  // /a/d. Only the input "#g" keeps "?q", and the base's own "#f" never carries over. "http:x"
  // names a scheme other than the base's, so nothing is inherited and x becomes the host.
  const auto base = Url::parse("https://user:pw@example.com:8443/a/b/c?q#f");
  ASSERT_TRUE(base);
  const struct {
    const char* input;
    const char* href;
  } cases[] = {
      {"d", "https://user:pw@example.com:8443/a/b/d"},
      {"../d?x", "https://user:pw@example.com:8443/a/d?x"},
      {"/d", "https://user:pw@example.com:8443/d"},
      {"//other.org/p", "https://other.org/p"},
      {"?y", "https://user:pw@example.com:8443/a/b/c?y"},
      {"#g", "https://user:pw@example.com:8443/a/b/c?q#g"},
      {"http:x", "http://x/"},
  };
  for (const auto& c : cases) {
    const auto url = Url::parse(c.input, *base);
    ASSERT_TRUE(url) << c.input << ": " << url.error();
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
}

TEST(Url, InvalidUtf8IsReadAsReplacementCharacter) {
  // Each broken sequence gives one U+FFFD, which is EF BF BD in UTF-8. \xFF and \xC3 are separate
  // errors, hence two in the path, while \xE2\x82 is a single cut-off character, hence one in the
  // query. The "?" after \xC3 is not swallowed and still starts the query.
  const auto url = Url::parse("https://example.com/\xFF\xC3?\xE2\x82#\x80");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->pathname(), "/%EF%BF%BD%EF%BF%BD");
  EXPECT_EQ(url->search(), "?%EF%BF%BD");
  EXPECT_EQ(url->hash(), "#%EF%BF%BD");
  EXPECT_FALSE(Url::parse("https://exa\xFFmple.com/")) << "U+FFFD is not allowed in a domain";
}

TEST(Url, EmbeddedNulIsData) {
  // The length is explicit because a string_view built from the bare literal would stop at the
  // NUL: 20 characters up to the path's slash, then "a", NUL and "b" make 23.
  const auto url = Url::parse(std::string_view("https://example.com/a\0b", 23));
  ASSERT_TRUE(url);
  EXPECT_EQ(url->pathname(), "/a%00b");
}

}  // namespace
