#include <gtest/gtest.h>

#include "text/base64url.hpp"
#include "text/error_kind.hpp"
#include "text/quote.hpp"

namespace orvex {
namespace {

TEST(Quoted, EscapesQuotesBackslashesAndControlCharacters) {
  struct Case {
    std::string_view in;
    const char* out;
  };
  const Case cases[] = {
      {"ai", R"("ai")"},
      {"", R"("")"},
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"line\nfeed\ttab\rret", R"("line\nfeed\ttab\rret")"},
      {std::string_view("nul\0x", 5), R"("nul\u{0}x")"},
      {"\x1b\x7f", R"("\u{1b}\u{7f}")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},  // text beyond ASCII is kept
  };
  for (const auto& c : cases) EXPECT_EQ(text::quoted(c.in), c.out);
}

TEST(KindError, IsKindColonSpaceMessage) {
  EXPECT_EQ(kind_error(ErrorKind::not_ready, "qz-runtime not started"), "not_ready: qz-runtime not started");
  EXPECT_EQ(kind_error(ErrorKind::url_not_allowed, "x"), "url_not_allowed: x");
}

TEST(Base64Url, UsesTheUrlAlphabetWithoutPadding) {
  EXPECT_EQ(text::base64url(""), "");
  EXPECT_EQ(text::base64url("f"), "Zg");
  EXPECT_EQ(text::base64url("fo"), "Zm8");
  EXPECT_EQ(text::base64url("foo"), "Zm9v");
  EXPECT_EQ(text::base64url("\xfb\xff\xbf"), "-_-_");
  // 32 random bytes, as PKCE verifiers use, give 43 characters.
  EXPECT_EQ(text::base64url(std::string(32, '\x01')).size(), 43u);
}

}  // namespace
}  // namespace orvex
