// Percent-encode sets and percent-decoding of the URL Standard
// (https://url.spec.whatwg.org/#percent-encoded-bytes).
#pragma once

#include <string>
#include <string_view>

namespace orvex::url::detail {

// Each set includes the ones above it, as in the URL Standard.
enum class EncodeSet {
  c0_control,     // C0 controls and every byte >= 0x7F
  fragment,       // + space " < > `
  query,          // C0 + space " # < >
  special_query,  // query + '
  path,           // query + ? ^ ` { }
  userinfo,       // path + / : ; = @ [ \ ] |
  component,      // userinfo + $ % & + ,
  form,           // component + ! ' ( ) ~
};

bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends `bytes` to `out`, percent-encoding each byte in `set`. Bytes >= 0x80
// are always in the set, so encoding UTF-8 bytes one by one is the same as
// UTF-8 percent-encoding their code points.
void append_percent_encoded(std::string& out, std::string_view bytes, EncodeSet set);
void append_percent_encoded(std::string& out, char byte, EncodeSet set);

// "%XY" becomes the byte 0xXY; any other "%" stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace orvex::url::detail
