#pragma once
#include <string>
#include <string_view>

namespace orvex::net {

// The event text for one piece of a response body:
//   {"event":"chunk","data":{"base64":"…"}}
// Base64 takes 4 characters for 3 bytes and needs no escaping on its way into the page's
// delivery script; the page bridge turns it back into {event: "chunk", data: {bytes}} with
// `bytes` a Uint8Array.
std::string chunk_event(std::string_view bytes);

}  // namespace orvex::net
