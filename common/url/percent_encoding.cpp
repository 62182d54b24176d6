/*
 * Encodes the bytes that belong to a given set and decodes "%XY" sequences, both byte by byte with
 * no regard to UTF-8, so decoded output may be invalid UTF-8.
 */
#include "url/percent_encoding.hpp"

#include "url/ascii.hpp"

namespace orvex::url::detail {

void append_percent_encoded(std::string& out, std::string_view bytes, EncodeSet set) {
  // Copies runs that need no encoding in one go; most URL text is such a run.
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (!in_encode_set(static_cast<unsigned char>(bytes[i]), set)) continue;
    out.append(bytes.data() + run_start, i - run_start);
    append_percent_encoded(out, bytes[i], set);
    run_start = i + 1;
  }
  out.append(bytes.data() + run_start, bytes.size() - run_start);
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Decoded bytes are not looked at again: "%2541" gives "%41", not "A". A cut-off sequence such
    // as "%4" at the end is copied unchanged.
    if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex_digit(text[i + 1]) && is_ascii_hex_digit(text[i + 2])) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace orvex::url::detail
