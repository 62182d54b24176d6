// application/x-www-form-urlencoded: the encoding of the authorize query, the
// token form body and the callback query.
#include <gtest/gtest.h>

#include <string>

#include "url/form_urlencoded.hpp"

namespace {

using orvex::url::form_urlencode;
using orvex::url::FormField;
using orvex::url::parse_form_urlencoded;
using orvex::url::serialize_form_urlencoded;

TEST(FormUrlencoded, EncodesExactlyTheStandardsByteSet) {
  // Only ASCII alphanumerics and * - . _ are left as they are; space is "+".
  std::string every_ascii_byte;
  for (int b = 0; b < 0x80; ++b) every_ascii_byte.push_back(static_cast<char>(b));
  const std::string encoded = form_urlencode(every_ascii_byte);
  std::string expected;
  for (int b = 0; b < 0x80; ++b) {
    const char c = static_cast<char>(b);
    if (std::isalnum(b) || c == '*' || c == '-' || c == '.' || c == '_') {
      expected.push_back(c);
    } else if (c == ' ') {
      expected.push_back('+');
    } else {
      static constexpr char hex[] = "0123456789ABCDEF";
      expected += {'%', hex[b >> 4], hex[b & 0xF]};
    }
  }
  EXPECT_EQ(encoded, expected);
}

TEST(FormUrlencoded, SerializesPairsInOrder) {
  const std::vector<FormField> fields = {
      {"response_type", "code"},
      {"redirect_uri", "http://127.0.0.1:5000/cb?x=1&y=2"},
      {"scope", "openid profile"},
      {"note", "caf\xC3\xA9 ~!'()"},
      {"empty", ""},
  };
  EXPECT_EQ(serialize_form_urlencoded(fields),
            "response_type=code"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2Fcb%3Fx%3D1%26y%3D2"
            "&scope=openid+profile"
            "&note=caf%C3%A9+%7E%21%27%28%29"
            "&empty=");
  EXPECT_EQ(serialize_form_urlencoded({}), "");
}

TEST(FormUrlencoded, ParsesWhatItSerializes) {
  const std::vector<FormField> fields = {{"a b", "c+d"}, {"=&%", "\xF0\x9F\x98\x80"}, {"", "v"}, {"k", ""}};
  EXPECT_EQ(parse_form_urlencoded(serialize_form_urlencoded(fields)), fields);
}

TEST(FormUrlencoded, ParserFollowsTheStandard) {
  const struct {
    const char* input;
    std::vector<FormField> fields;
  } cases[] = {
      {"code=abc&state=xyz", {{"code", "abc"}, {"state", "xyz"}}},
      {"a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},            // empty sequences are skipped
      {"flag&x=", {{"flag", ""}, {"x", ""}}},             // no "=" means an empty value
      {"a=b=c", {{"a", "b=c"}}},                          // only the first "=" splits
      {"q=a+b%20c%2B", {{"q", "a b c+"}}},                // "+" is a space, "%2B" a plus
      {"bad=%zz%4", {{"bad", "%zz%4"}}},                  // invalid escapes stay literal
      {"x=%FF%C3", {{"x", "\xEF\xBF\xBD\xEF\xBF\xBD"}}},  // invalid UTF-8 becomes U+FFFD
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_form_urlencoded(c.input), c.fields) << c.input;
}

}  // namespace
