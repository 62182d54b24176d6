#include "url/ipv4.hpp"

#include <array>
#include <optional>

#include "result.hpp"
#include "url/ascii.hpp"

namespace orvex::url::detail {
namespace {

// Larger than any valid part; parsing saturates here so huge numbers cannot overflow.
constexpr std::uint64_t saturated = std::uint64_t{1} << 40;

// The text without one trailing "." (an address may end in a dot).
std::string_view without_trailing_dot(std::string_view text) {
  if (text.size() > 1 && text.back() == '.') text.remove_suffix(1);
  return text;
}

// The IPv4 number parser: decimal, "0x" hexadecimal or "0" octal.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    radix = 16;
  } else if (text.size() >= 2 && text[0] == '0') {
    text.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : text) {
    const int digit = hex_value(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    if (value > saturated) value = saturated;
  }
  return value;
}

}  // namespace

bool ends_in_a_number(std::string_view domain) {
  domain = without_trailing_dot(domain);
  const std::size_t dot = domain.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (last.empty()) return false;
  // Most names end in letters: a label whose last byte is no hex digit (nor
  // the "x" of a bare "0x") is no number.
  const char final_byte = last.back();
  if (!is_ascii_hex_digit(final_byte) && final_byte != 'x' && final_byte != 'X') return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && is_ascii_digit(c);
  return all_digits || parse_ipv4_number(last).has_value();
}

Result<std::uint32_t> parse_ipv4(std::string_view text) {
  text = without_trailing_dot(text);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (count == numbers.size()) return std::unexpected("invalid IPv4 address");
    const auto number = parse_ipv4_number(part);
    if (!number) return std::unexpected("invalid IPv4 address");
    numbers[count++] = *number;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i)
    if (numbers[i] > 255) return std::unexpected("invalid IPv4 address");
  // The last number fills the bytes the earlier ones left: 256^(5 - count).
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
  if (numbers[count - 1] >= limit) return std::unexpected("invalid IPv4 address");
  std::uint64_t address = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

void append_ipv4(std::string& out, std::uint32_t address) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    const unsigned byte = (address >> shift) & 0xFF;
    char digits[3];
    int length = 0;
    if (byte >= 100) digits[length++] = static_cast<char>('0' + byte / 100);
    if (byte >= 10) digits[length++] = static_cast<char>('0' + byte / 10 % 10);
    digits[length++] = static_cast<char>('0' + byte % 10);
    out.append(digits, static_cast<std::size_t>(length));
    if (shift > 0) out.push_back('.');
  }
}

}  // namespace orvex::url::detail
