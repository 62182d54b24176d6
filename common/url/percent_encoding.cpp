#include "url/percent_encoding.hpp"

#include "url/ascii.hpp"

namespace orvex::url::detail {
namespace {

bool in_query_set(unsigned char b) {
  return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
}
bool in_path_only(unsigned char b) { return b == '?' || b == '^' || b == '`' || b == '{' || b == '}'; }
bool in_userinfo_only(unsigned char b) {
  return b == '/' || b == ':' || b == ';' || b == '=' || b == '@' || (b >= '[' && b <= ']') || b == '|';
}
bool in_component_only(unsigned char b) { return (b >= '$' && b <= '&') || b == '+' || b == ','; }
bool in_form_only(unsigned char b) { return b == '!' || (b >= '\'' && b <= ')') || b == '~'; }

}  // namespace

bool in_encode_set(unsigned char b, EncodeSet set) {
  if (b < 0x20 || b > 0x7E) return true;
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    case EncodeSet::query:
      return in_query_set(b);
    case EncodeSet::special_query:
      return in_query_set(b) || b == '\'';
    case EncodeSet::path:
      return in_query_set(b) || in_path_only(b);
    case EncodeSet::userinfo:
      return in_query_set(b) || in_path_only(b) || in_userinfo_only(b);
    case EncodeSet::component:
      return in_query_set(b) || in_path_only(b) || in_userinfo_only(b) || in_component_only(b);
    case EncodeSet::form:
      return in_query_set(b) || in_path_only(b) || in_userinfo_only(b) || in_component_only(b) ||
             in_form_only(b);
  }
  return true;
}

void append_percent_encoded(std::string& out, char byte, EncodeSet set) {
  static constexpr char hex_digits[] = "0123456789ABCDEF";
  const auto b = static_cast<unsigned char>(byte);
  if (!in_encode_set(b, set)) {
    out.push_back(byte);
    return;
  }
  out.push_back('%');
  out.push_back(hex_digits[b >> 4]);
  out.push_back(hex_digits[b & 0x0F]);
}

void append_percent_encoded(std::string& out, std::string_view bytes, EncodeSet set) {
  for (char byte : bytes) append_percent_encoded(out, byte, set);
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex_digit(text[i + 1]) &&
        is_ascii_hex_digit(text[i + 2])) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace orvex::url::detail
