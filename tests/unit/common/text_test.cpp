#include <gtest/gtest.h>

#include "text/base64.hpp"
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

// Known answers: RFC 4648's vectors, both characters beyond the alphanumerics, every byte
// value in an odd length, and an input long enough to be encoded in more than one piece.
TEST(Base64, AppendsStandardBase64WithPadding) {
  struct Case {
    std::string in;
    std::string out;
  };
  std::string every_byte;
  for (int i = 0; i < 256; ++i) every_byte.push_back(static_cast<char>(i));
  every_byte.push_back('\0');  // 257 bytes
  std::string long_in, long_out;
  for (int i = 0; i < (1 << 20); ++i) {
    long_in += "\xfb\xff\xbf";
    long_out += "+/+/";
  }
  long_in += "\xfb";
  long_out += "+w==";
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0", 1), "AA=="},
      {"\xfb\xff\xbf", "+/+/"},
      {every_byte,
       "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9Q"
       "UVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6Ch"
       "oqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy"
       "8/T19vf4+fr7/P3+/wA="},
      {long_in, long_out},
  };
  for (const auto& c : cases) {
    std::string out = "kept:";
    text::append_base64(out, c.in);
    EXPECT_EQ(out, "kept:" + c.out) << c.in.size() << " bytes";
  }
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
