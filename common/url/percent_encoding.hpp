// Percent-encode sets of the URL components, and percent-decoding.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvex::url::detail {

// Each set includes the ones above it, except that fragment only adds to c0_control.
enum class EncodeSet : std::uint8_t {
  c0_control,     // C0 controls and every byte >= 0x7F
  fragment,       // + space " < > `
  query,          // C0 + space " # < >
  special_query,  // query + '
  path,           // query + ? ^ ` { }
  userinfo,       // path + / : ; = @ [ \ ] |
  component,      // userinfo + $ % & + ,
  form,           // component + ! ' ( ) ~
};

namespace encode_table {

constexpr std::uint8_t bit(EncodeSet set) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(set)); }

constexpr bool in_query_set(unsigned b) { return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>'; }
constexpr bool in_path_only(unsigned b) { return b == '?' || b == '^' || b == '`' || b == '{' || b == '}'; }
constexpr bool in_userinfo_only(unsigned b) {
  return b == '/' || b == ':' || b == ';' || b == '=' || b == '@' || (b >= '[' && b <= ']') || b == '|';
}
constexpr bool in_component_only(unsigned b) { return (b >= '$' && b <= '&') || b == '+' || b == ','; }
constexpr bool in_form_only(unsigned b) { return b == '!' || (b >= '\'' && b <= ')') || b == '~'; }

// One bit per set for every byte, so a membership test is one load.
constexpr std::array<std::uint8_t, 256> make() {
  std::array<std::uint8_t, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    if (b < 0x20 || b > 0x7E) {
      table[b] = 0xFF;
      continue;
    }
    std::uint8_t bits = 0;
    if (b == ' ' || b == '"' || b == '<' || b == '>' || b == '`') bits |= bit(EncodeSet::fragment);
    const bool query = in_query_set(b);
    const bool path = query || in_path_only(b);
    const bool userinfo = path || in_userinfo_only(b);
    const bool component = userinfo || in_component_only(b);
    if (query) bits |= bit(EncodeSet::query);
    if (query || b == '\'') bits |= bit(EncodeSet::special_query);
    if (path) bits |= bit(EncodeSet::path);
    if (userinfo) bits |= bit(EncodeSet::userinfo);
    if (component) bits |= bit(EncodeSet::component);
    if (component || in_form_only(b)) bits |= bit(EncodeSet::form);
    table[b] = bits;
  }
  return table;
}

inline constexpr std::array<std::uint8_t, 256> bits = make();

}  // namespace encode_table

constexpr bool in_encode_set(unsigned char byte, EncodeSet set) {
  return (encode_table::bits[byte] & encode_table::bit(set)) != 0;
}

// Appends `bytes` to `out`, percent-encoding each byte in `set`. Bytes >= 0x80
// are always in the set, so encoding UTF-8 bytes one by one is the same as
// UTF-8 percent-encoding their code points.
void append_percent_encoded(std::string& out, std::string_view bytes, EncodeSet set);

inline void append_percent_encoded(std::string& out, char byte, EncodeSet set) {
  const auto b = static_cast<unsigned char>(byte);
  if (!in_encode_set(b, set)) {
    out.push_back(byte);
    return;
  }
  static constexpr char hex_digits[] = "0123456789ABCDEF";
  const char encoded[3] = {'%', hex_digits[b >> 4], hex_digits[b & 0x0F]};
  out.append(encoded, 3);
}

// "%XY" becomes the byte 0xXY; any other "%" stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace orvex::url::detail
