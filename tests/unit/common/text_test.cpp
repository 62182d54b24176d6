#include <gtest/gtest.h>

#include "text/base64url.hpp"
#include "text/error_kind.hpp"
#include "text/quote.hpp"
#include "text/utf8.hpp"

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

// Each maximal ill-formed part is one U+FFFD, as browsers decode.
TEST(Utf8, RepairsEachIllFormedPartWithOneReplacementCharacter) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const std::string_view fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\xFF", fffd},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong: two parts
      {"\xE2\x82x", "\xEF\xBF\xBDx"},                                            // truncated: one part
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // surrogate: three
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"\xF0\x9F\x98", fffd},                                                    // cut at the end
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::repair_utf8(c.in), c.out) << c.in;
    EXPECT_EQ(text::is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

}  // namespace
}  // namespace orvex
