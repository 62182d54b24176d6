/*
 * Builds the chunk event text by hand, wrapping the Base64 of the bytes in fixed JSON.
 */
#include "net/chunk_event.hpp"

#include "text/base64.hpp"

namespace orvex::net {

std::string chunk_event(std::string_view bytes) {
  static constexpr std::string_view prefix = R"({"event":"chunk","data":{"base64":")";
  static constexpr std::string_view suffix = R"("}})";
  std::string event;
  // Base64 rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  event.reserve(prefix.size() + (bytes.size() + 2) / 3 * 4 + 1 + suffix.size());
  event.append(prefix);
  text::append_base64(event, bytes);
  event.append(suffix);
  return event;
}

}  // namespace orvex::net
