/*
 * Converts IPv6 text to eight 16-bit pieces and back. parse_ipv6 fills pieces from the left and
 * remembers where "::" stood, then moves the pieces after it to the right end. serialize_ipv6
 * picks the zero run to shorten before it writes anything, so equal addresses get one spelling, in
 * lower case and without leading zeros.
 */
#include "url/ipv6.hpp"

#include <optional>

#include "result.hpp"
#include "url/ascii.hpp"

namespace orvex::url::detail {
namespace {

std::unexpected<std::string> invalid_ipv6() { return std::unexpected<std::string>("invalid IPv6 address"); }

}  // namespace

// Follows the URL Standard's IPv6 parser step by step, including the embedded
// IPv4 form ("::ffff:1.2.3.4").
Result<Ipv6Address> parse_ipv6(std::string_view text) {
  Ipv6Address address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  // Gives -1 past the end, so looking ahead needs no separate bounds check.
  const auto at = [&](std::size_t i) -> int { return i < text.size() ? text[i] : -1; };

  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return invalid_ipv6();
    pointer += 2;
    // Steps over one piece, which stays zero, so "::" stands for at least one piece. compress is
    // the index just after it.
    compress = ++piece_index;
  }
  while (at(pointer) != -1) {
    if (piece_index == 8) return invalid_ipv6();
    if (at(pointer) == ':') {
      if (compress) return invalid_ipv6();
      ++pointer;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && at(pointer) != -1 && is_ascii_hex_digit(text[pointer])) {
      value = value * 16 + static_cast<unsigned>(hex_value(text[pointer]));
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      if (length == 0) return invalid_ipv6();
      // The digits just read as hex belong to a decimal number, so go back and read them again.
      // The four numbers fill two pieces, so at most six may come before them.
      pointer -= length;
      if (piece_index > 6) return invalid_ipv6();
      int numbers_seen = 0;
      while (at(pointer) != -1) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4) ++pointer;
          else return invalid_ipv6();
        }
        if (at(pointer) == -1 || !is_ascii_digit(text[pointer])) return invalid_ipv6();
        while (at(pointer) != -1 && is_ascii_digit(text[pointer])) {
          const auto number = static_cast<unsigned>(text[pointer] - '0');
          if (!ipv4_piece) ipv4_piece = number;
          else if (*ipv4_piece == 0) return invalid_ipv6();  // no leading zeros
          else ipv4_piece = *ipv4_piece * 10 + number;
          if (*ipv4_piece > 255) return invalid_ipv6();
          ++pointer;
        }
        // Two numbers share a piece: "1.2" gives 1 * 0x100 + 2 = 0x0102.
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return invalid_ipv6();
      break;
    }
    if (at(pointer) == ':') {
      ++pointer;
      // "1:" fails here, while "1::" goes on and its second ":" is taken as the compression on the
      // next round.
      if (at(pointer) == -1) return invalid_ipv6();
    } else if (at(pointer) != -1) {
      return invalid_ipv6();
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    // For "::1" piece_index is 2 and compress is 1, so one swap moves the 1 from piece 1 to piece
    // 7 and leaves a zero behind.
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return invalid_ipv6();
  }
  return address;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  // The first longest run of at least two zero pieces is written as "::".
  std::size_t best_start = 8;
  // Starting at 1 keeps a lone zero piece as "0", and the strict comparison below keeps the first
  // of equal runs.
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > best_length) {
      best_start = i;
      best_length = end - i;
    }
    i = end;
  }
  static constexpr char hex_digits[] = "0123456789abcdef";
  std::string out;
  bool ignore_zeros = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore_zeros && address[i] == 0) continue;
    ignore_zeros = false;
    if (i == best_start) {
      // The piece before has already written its own ":", so one more completes the "::". At index
      // 0 there is no such piece.
      out += (i == 0) ? "::" : ":";
      ignore_zeros = true;
      continue;
    }
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (address[i] >> shift) & 0xF;
      if (leading && digit == 0 && shift > 0) continue;
      leading = false;
      out.push_back(hex_digits[digit]);
    }
    if (i != 7) out.push_back(':');
  }
  return out;
}

}  // namespace orvex::url::detail
