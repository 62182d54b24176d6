/*
 * Builds the JavaScript call that carries one message to the page. The kind and the data pass
 * through append_literal, which copies harmless ASCII in runs and stops at a byte that needs a
 * decision: escape it, replace it, or copy a whole valid UTF-8 sequence.
 */
#include "shell/delivery_script.hpp"

#include "text/utf8.hpp"

namespace orvex::shell {
namespace {

void append_literal(std::string& out, std::string_view input) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < input.size()) {
    // Runs of plain printable ASCII (the bulk of every message) are copied whole.
    std::size_t run = i;
    while (run < input.size()) {
      const auto c = static_cast<unsigned char>(input[run]);
      if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') break;
      ++run;
    }
    out.append(input, i, run - i);
    i = run;
    if (i == input.size()) break;
    const auto c = static_cast<unsigned char>(input[i]);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      out.append("\\u00");
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xF]);
      ++i;
    } else if (const text::Utf8Sequence sequence = text::next_utf8_sequence(input.substr(i)); !sequence.valid) {
      out.append("\\ufffd");
      // Skips the whole ill-formed part; the length must be at least 1 here, or the loop would not
      // end.
      i += sequence.length;
    } else if (sequence.length == 3 && c == 0xE2 && static_cast<unsigned char>(input[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(input[i + 2]) & 0xFE) == 0xA8) {
      // U+2028 and U+2029 are escaped too, for readers older than ES2019.
      out.append(static_cast<unsigned char>(input[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
      i += 3;
    } else {
      out.append(input, i, sequence.length);
      i += sequence.length;
    }
  }
  out.push_back('"');
}

}  // namespace

std::string js_string_literal(std::string_view input) {
  std::string out;
  out.reserve(input.size() + 2);
  append_literal(out, input);
  return out;
}

std::string delivery_script(std::string_view kind, std::string_view id_literal, std::string_view data) {
  std::string script;
  // Leaves a sixteenth of the data's size for escapes, so 1600 bytes get 100 spare. The fixed
  // text, commas and quotes take 24 of the 32; more escapes only cost a reallocation.
  script.reserve(data.size() + data.size() / 16 + kind.size() + id_literal.size() + 32);
  script.append("__orvexDeliver([");
  append_literal(script, kind);
  script.push_back(',');
  script.append(id_literal);
  script.push_back(',');
  append_literal(script, data);
  script.append("])");
  return script;
}

}  // namespace orvex::shell
