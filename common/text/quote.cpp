/*
 * Escapes a name byte by byte into a double-quoted literal; bytes from 0x80 up pass unchanged.
 */
#include "text/quote.hpp"

#include <cstdio>

namespace orvex::text {

std::string quoted(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out += '"';
  // Unsigned, because with a signed char those high bytes would be negative and pass the c < 0x20
  // test.
  for (unsigned char c : name) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char escaped[12];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace orvex::text
