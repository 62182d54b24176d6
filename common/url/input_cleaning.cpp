#include "url/input_cleaning.hpp"

#include <cstdint>
#include <cstring>

#include "text/utf8.hpp"

namespace orvex::url::detail {
namespace {

bool is_c0_control_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

struct InputScan {
  bool has_tab_or_newline = false;
  bool has_non_ascii = false;
};

// Reads eight bytes at a time: most URLs have neither tabs, newlines nor
// non-ASCII bytes, and a word tells that at once.
InputScan scan_input(std::string_view input) {
  constexpr std::uint64_t ones = 0x0101010101010101;
  constexpr std::uint64_t high_bits = 0x8080808080808080;
  InputScan scan;
  std::uint64_t non_ascii = 0;
  std::size_t i = 0;
  for (; i + 8 <= input.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, input.data() + i, 8);
    non_ascii |= word & high_bits;
    // Non-zero when some byte is below 0x0E, as tab, LF and CR are; then look closer.
    if ((word - ones * 0x0E) & ~word & high_bits)
      for (std::size_t k = i; k < i + 8; ++k) scan.has_tab_or_newline |= is_tab_or_newline(input[k]);
  }
  for (; i < input.size(); ++i) {
    scan.has_tab_or_newline |= is_tab_or_newline(input[i]);
    non_ascii |= static_cast<unsigned char>(input[i]) & 0x80;
  }
  scan.has_non_ascii = non_ascii != 0;
  return scan;
}

}  // namespace

std::string_view clean_input(std::string_view input, std::string& storage) {
  while (!input.empty() && is_c0_control_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_control_or_space(input.back())) input.remove_suffix(1);

  const InputScan scan = scan_input(input);
  if (scan.has_tab_or_newline) {
    storage.clear();
    storage.reserve(input.size());
    for (char c : input)
      if (!is_tab_or_newline(c)) storage.push_back(c);
    input = storage;
  }
  if (scan.has_non_ascii && !text::is_valid_utf8(input)) {
    storage = text::repair_utf8(input);
    input = storage;
  }
  return input;
}

}  // namespace orvex::url::detail
