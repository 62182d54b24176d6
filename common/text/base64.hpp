#pragma once
#include <string>
#include <string_view>

namespace orvex::text {

// Appends standard base64 ("+" and "/", "=" padding, no line breaks) of `bytes` to `out`,
// writing in place: no copy of the input or of the encoding is made.
void append_base64(std::string& out, std::string_view bytes);

}  // namespace orvex::text
