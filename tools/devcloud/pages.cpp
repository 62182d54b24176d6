/*
 * Builds whole HTML replies by joining strings: a title and a ready-made body go into one fixed
 * layout, and a separate fragment tells the reader which demo keys work.
 */
#include "pages.hpp"

#include "demo_keys.hpp"

namespace orvex::devcloud {

// Makes a single pass, so the ampersands it adds are not escaped again: R&D becomes R&amp;D.
// Escaping the same text twice would show the entity itself.
std::string escape_html(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Only the title is escaped; body_html goes in as it stands, so callers must escape any plain text
// they put in it.
Response page(unsigned status, std::string_view title, std::string_view body_html) {
  std::string html = "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + escape_html(title) +
                     "</title><style>body{font-family:sans-serif;max-width:32rem;margin:4rem "
                     "auto}"
                     "button{font-size:1rem;margin-right:1rem}</style></head><body><h1>" +
                     escape_html(title) + "</h1>" + std::string(body_html) + "</body></html>";
  return Response{status, "text/html; charset=utf-8", std::move(html)};
}

std::string demo_keys_html() {
  const std::string prefix = escape_html(k_demo_key_prefix);
  const std::string limited = escape_html(k_rate_limited_key);
  return "<p data-testid=\"demo-keys\">AI keys on this machine: any key "
         "beginning with <code>" +
         prefix +
         "</code> passes the MiniMax and Anthropic key checks (for example "
         "<code>" +
         escape_html(k_example_demo_key) + "</code>); <code>" + limited +
         "</code> is always over its rate limit (HTTP 429); every other key is "
         "refused (HTTP 401).</p>";
}

}  // namespace orvex::devcloud
