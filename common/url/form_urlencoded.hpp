// application/x-www-form-urlencoded, as the URL Standard defines it
// (https://url.spec.whatwg.org/#application/x-www-form-urlencoded): used for
// query strings and form bodies.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvex::url {

using FormField = std::pair<std::string, std::string>;

// Splits on "&" and "=", turns "+" into a space and percent-decodes. Invalid
// UTF-8 after decoding becomes U+FFFD, so every returned string is valid UTF-8.
std::vector<FormField> parse_form_urlencoded(std::string_view input);

// Percent-encodes every byte outside the form set, writing a space as "+".
std::string serialize_form_urlencoded(const std::vector<FormField>& fields);

// The encoding of one name or value, as used by serialize_form_urlencoded.
std::string form_urlencode(std::string_view text);

}  // namespace orvex::url
