#include "url/utf8.hpp"

#include <cstddef>

namespace orvex::url::detail {
namespace {

// Length of the valid UTF-8 sequence at the start of `bytes`, or the length of
// the maximal invalid subpart (at least 1) negated. Follows the browsers'
// UTF-8 decoder: the allowed range of the second byte depends on the first.
int measure_sequence(std::string_view bytes) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = at(0);
  if (lead < 0x80) return 1;
  int needed = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;  // nothing above U+10FFFF
  } else {
    return -1;
  }
  std::size_t seen = 1;
  for (int k = 0; k < needed; ++k, ++seen) {
    if (seen >= bytes.size()) return -static_cast<int>(seen);
    const unsigned char next = at(seen);
    if (next < lower || next > upper) return -static_cast<int>(seen);
    lower = 0x80;
    upper = 0xBF;
  }
  return static_cast<int>(seen);
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const int length = measure_sequence(bytes.substr(i));
    if (length < 0) return false;
    i += static_cast<std::size_t>(length);
  }
  return true;
}

std::string repair_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const int length = measure_sequence(bytes.substr(i));
    if (length > 0) {
      out.append(bytes.substr(i, static_cast<std::size_t>(length)));
      i += static_cast<std::size_t>(length);
    } else {
      out.append("\xEF\xBF\xBD");
      i += static_cast<std::size_t>(-length);
    }
  }
  return out;
}

}  // namespace orvex::url::detail
