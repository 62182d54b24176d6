/*
 * Converts between form-urlencoded text and a list of name/value fields. Parsing splits the text
 * first and decodes each part afterwards, so an encoded "&" or "=" stays inside its name or value.
 */
#include "url/form_urlencoded.hpp"

#include "text/utf8.hpp"
#include "url/percent_encoding.hpp"

namespace orvex::url {
namespace {

std::string decode_form_component(std::string_view text) {
  std::string with_spaces(text);
  // Must come before percent-decoding, so that "%2B" still ends up as a plus sign.
  for (char& c : with_spaces)
    if (c == '+') c = ' ';
  // Repair comes last because decoding escapes such as "%FF" can produce ill-formed UTF-8.
  return text::repair_utf8(detail::percent_decode(with_spaces));
}

}  // namespace

std::vector<FormField> parse_form_urlencoded(std::string_view input) {
  std::vector<FormField> fields;
  while (!input.empty()) {
    const std::size_t amp = input.find('&');
    const std::string_view sequence = input.substr(0, amp);
    input = amp == std::string_view::npos ? std::string_view() : input.substr(amp + 1);
    // "a=1&&b=2" gives two fields, while a lone "=" gives one with empty name and value.
    if (sequence.empty()) continue;
    const std::size_t equals = sequence.find('=');
    const std::string_view name = sequence.substr(0, equals);
    // Only the first "=" splits: "a=b=c" gives "a" and "b=c".
    const std::string_view value = equals == std::string_view::npos ? std::string_view() : sequence.substr(equals + 1);
    fields.emplace_back(decode_form_component(name), decode_form_component(value));
  }
  return fields;
}

std::string form_urlencode(std::string_view input) {
  // The URL Standard encodes scalar values, so invalid UTF-8 is sent as U+FFFD.
  const std::string valid = text::is_valid_utf8(input) ? std::string(input) : text::repair_utf8(input);
  std::string out;
  out.reserve(valid.size());
  for (char c : valid) {
    if (c == ' ') out.push_back('+');
    else detail::append_percent_encoded(out, c, detail::EncodeSet::form);
  }
  return out;
}

std::string serialize_form_urlencoded(const std::vector<FormField>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    // Each field writes at least "=", so the output is empty only before the first one.
    if (!out.empty()) out.push_back('&');
    out += form_urlencode(name);
    out.push_back('=');
    out += form_urlencode(value);
  }
  return out;
}

}  // namespace orvex::url
