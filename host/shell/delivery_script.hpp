// The script the host runs in the page to hand it one message.
#pragma once

#include <string>
#include <string_view>

namespace orvex::shell {

// `input` as a JavaScript string literal: double quotes, with quotes, backslashes, control
// characters and the two line separators escaped. Each ill-formed part of UTF-8 becomes
// U+FFFD, so the script always parses.
std::string js_string_literal(std::string_view input);

// `__orvexDeliver(["<kind>",<id>,"<data>"])`, where `id_literal` is already a JavaScript
// literal (a number or a string literal) and `data` is the message text. A call by name with
// one JSON argument is a shape JavaScriptCore reads with its JSON reader instead of compiling
// it as a program, so a large message costs a scan rather than a parse and a code-cache entry.
// Keep it that shape.
std::string delivery_script(std::string_view kind, std::string_view id_literal, std::string_view data);

}  // namespace orvex::shell
