#include "text/base64.hpp"

#include <openssl/evp.h>

#include <algorithm>

namespace orvex::text {

void append_base64(std::string& out, std::string_view bytes) {
  // OpenSSL takes an int length, so a long input goes in pieces; a multiple of three bytes
  // encodes without padding, so the pieces join into one encoding.
  constexpr std::size_t k_piece = std::size_t{3} << 20;
  std::size_t at = out.size();
  out.resize(at + (bytes.size() + 2) / 3 * 4 + 1);  // and the NUL OpenSSL writes after it
  for (std::size_t offset = 0; offset < bytes.size(); offset += k_piece) {
    const std::size_t length = std::min(k_piece, bytes.size() - offset);
    at += static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + at),
                                                   reinterpret_cast<const unsigned char*>(bytes.data() + offset),
                                                   static_cast<int>(length)));
  }
  out.resize(at);
}

}  // namespace orvex::text
