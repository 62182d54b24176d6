// The getters read each component out of the serialized URL by offset. These
// cases are the ones where those offsets are carried over from a base, or
// shifted by a "/." prefix, and the query() accessor, which the conformance
// data cannot reach (search() reads the same for an empty and a missing query).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "url/url.hpp"

namespace {

using orvex::url::Url;

struct ComponentCase {
  const char* base;  // nullptr: none
  const char* input;
  const char* href;
  const char* username;
  const char* password;
  const char* host;
  const char* pathname;
  std::optional<std::string> query;
  std::optional<std::uint16_t> explicit_port;
  bool has_host;
};

class Components : public testing::TestWithParam<ComponentCase> {};

TEST_P(Components, AreReadFromTheSerialization) {
  const ComponentCase& c = GetParam();
  std::optional<Url> base;
  if (c.base != nullptr) {
    auto parsed = Url::parse(c.base);
    ASSERT_TRUE(parsed) << c.base << ": " << parsed.error();
    base = std::move(*parsed);
  }
  const auto url = Url::parse(c.input, base ? &*base : nullptr);
  ASSERT_TRUE(url) << c.input << ": " << url.error();
  EXPECT_EQ(url->href(), c.href);
  EXPECT_EQ(url->username(), c.username);
  EXPECT_EQ(url->password(), c.password);
  EXPECT_EQ(url->host(), c.host);
  EXPECT_EQ(url->pathname(), c.pathname);
  EXPECT_EQ(url->query(), c.query);
  EXPECT_EQ(url->explicit_port(), c.explicit_port);
  EXPECT_EQ(url->has_host(), c.has_host);
}

constexpr const char* credentialed = "http://u:p@h:81/a/b?q#f";
constexpr const char* dot_prefixed = "web+demo:/.//not-a-host/";

INSTANTIATE_TEST_SUITE_P(
    Url, Components,
    testing::Values(
        // An empty query is "", a missing one is none.
        ComponentCase{nullptr, "http://h/?", "http://h/?", "", "", "h", "/", "", std::nullopt, true},
        ComponentCase{nullptr, "http://h/#?", "http://h/#?", "", "", "h", "/", std::nullopt, std::nullopt, true},
        // Credentials with an empty username or an empty password.
        ComponentCase{nullptr, "http://:pw@h/", "http://:pw@h/", "", "pw", "h", "/", std::nullopt, std::nullopt, true},
        ComponentCase{nullptr, "http://us:@h/", "http://us@h/", "us", "", "h", "/", std::nullopt, std::nullopt, true},
        // Credentials, host and port copied from the base, and which parts of it stay.
        ComponentCase{credentialed, "", "http://u:p@h:81/a/b?q", "u", "p", "h:81", "/a/b", "q", 81, true},
        ComponentCase{credentialed, "?", "http://u:p@h:81/a/b?", "u", "p", "h:81", "/a/b", "", 81, true},
        ComponentCase{credentialed, "#g", "http://u:p@h:81/a/b?q#g", "u", "p", "h:81", "/a/b", "q", 81, true},
        ComponentCase{credentialed, "c?x", "http://u:p@h:81/a/c?x", "u", "p", "h:81", "/a/c", "x", 81, true},
        ComponentCase{credentialed, "/c", "http://u:p@h:81/c", "u", "p", "h:81", "/c", std::nullopt, 81, true},
        ComponentCase{credentialed, "//o/c", "http://o/c", "", "", "o", "/c", std::nullopt, std::nullopt, true},
        // A base whose path needs "/." before it: the prefix is never part of the path,
        // and goes away when the path no longer starts with an empty segment.
        ComponentCase{dot_prefixed, "?x", "web+demo:/.//not-a-host/?x", "", "", "", "//not-a-host/", "x", std::nullopt,
                      false},
        ComponentCase{dot_prefixed, "../..", "web+demo:/", "", "", "", "/", std::nullopt, std::nullopt, false},
        ComponentCase{nullptr, "web+demo:/..//x?y", "web+demo:/.//x?y", "", "", "", "//x", "y", std::nullopt, false},
        // An opaque path with only the fragment replaced.
        ComponentCase{"sc:opaque?x#y", "#z", "sc:opaque?x#z", "", "", "", "opaque", "x", std::nullopt, false},
        // File URLs: the base's host, and its drive letter for a path relative to the drive.
        ComponentCase{"file://host/C:/a?q", "", "file://host/C:/a?q", "", "", "host", "/C:/a", "q", std::nullopt, true},
        ComponentCase{"file:///C:/a/b", "/d", "file:///C:/d", "", "", "", "/C:/d", std::nullopt, std::nullopt, true},
        ComponentCase{"file:///C:/a/b", "../../..", "file:///C:/", "", "", "", "/C:/", std::nullopt, std::nullopt,
                      true},
        // A numeric host is rewritten in place, ahead of the port.
        ComponentCase{nullptr, "http://0x7F.1:8080/p", "http://127.0.0.1:8080/p", "", "", "127.0.0.1:8080", "/p",
                      std::nullopt, 8080, true}));

}  // namespace
