// UTF-8 checks and repair that read bytes as the web's UTF-8 decoder does: each maximal
// ill-formed part of a sequence counts as one error and becomes one U+FFFD.
// Header-only, so the URL library can use it without depending on the rest of common/.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvex::text {

struct Utf8Sequence {
  std::size_t length;  // bytes taken, at least 1
  bool valid;          // false: the `length` bytes are one ill-formed part
};

// The sequence at the start of `bytes`, which must not be empty.
inline Utf8Sequence next_utf8_sequence(std::string_view bytes) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = at(0);
  if (lead < 0x80) return {1, true};
  std::size_t length = 0;
  // The allowed range of the second byte depends on the first.
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) lower = 0xA0;  // no overlong forms
    if (lead == 0xED) upper = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) lower = 0x90;  // no overlong forms
    if (lead == 0xF4) upper = 0x8F;  // nothing above U+10FFFF
  } else {
    return {1, false};
  }
  for (std::size_t seen = 1; seen < length; ++seen) {
    if (seen >= bytes.size()) return {seen, false};
    const unsigned char next = at(seen);
    if (next < lower || next > upper) return {seen, false};
    lower = 0x80;
    upper = 0xBF;
  }
  return {length, true};
}

inline bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Sequence sequence = next_utf8_sequence(bytes.substr(i));
    if (!sequence.valid) return false;
    i += sequence.length;
  }
  return true;
}

// The bytes with every ill-formed part replaced by U+FFFD (EF BF BD).
inline std::string repair_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Sequence sequence = next_utf8_sequence(bytes.substr(i));
    if (sequence.valid) {
      out.append(bytes.substr(i, sequence.length));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += sequence.length;
  }
  return out;
}

}  // namespace orvex::text
