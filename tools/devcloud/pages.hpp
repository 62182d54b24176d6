#pragma once
// The stand-in's HTML pages: one plain layout, and the note on which AI keys
// the provider stand-ins accept (shown on the sign-in page and the key page).
#include <string>
#include <string_view>

#include "tls_server.hpp"

namespace orvex::devcloud {

std::string escape_html(std::string_view text);

// A whole page: `title` as the title and heading, then `body_html` as given.
Response page(unsigned status, std::string_view title, std::string_view body_html);

// A paragraph naming the demo keys and what the key checks answer for them.
std::string demo_keys_html();

}  // namespace orvex::devcloud
