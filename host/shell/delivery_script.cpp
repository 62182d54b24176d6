#include "shell/delivery_script.hpp"


namespace orvex::shell {
namespace {

struct Sequence {
  std::size_t length;  // bytes taken
  bool valid;          // false: `length` bytes are one ill-formed part, shown as one U+FFFD
};

// The UTF-8 sequence starting at text[i]. An ill-formed one takes its longest valid prefix
// (at least one byte), as the web's UTF-8 decoder does.
Sequence next_sequence(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {1, false};
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (i + k >= text.size()) return {k, false};
    const unsigned char c = byte(i + k);
    if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return {k, false};
  }
  return {length, true};
}

void append_literal(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    // Runs of plain printable ASCII (the bulk of every message) are copied whole.
    std::size_t run = i;
    while (run < text.size()) {
      const auto c = static_cast<unsigned char>(text[run]);
      if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') break;
      ++run;
    }
    out.append(text, i, run - i);
    i = run;
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      out.append("\\u00");
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xF]);
      ++i;
    } else if (const Sequence sequence = next_sequence(text, i); !sequence.valid) {
      out.append("\\ufffd");
      i += sequence.length;
    } else if (sequence.length == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
      // U+2028 and U+2029 are escaped too, for readers older than ES2019.
      out.append(static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
      i += 3;
    } else {
      out.append(text, i, sequence.length);
      i += sequence.length;
    }
  }
  out.push_back('"');
}

}  // namespace

std::string js_string_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_literal(out, text);
  return out;
}

std::string delivery_script(std::string_view kind, std::string_view id_literal, std::string_view data) {
  std::string script;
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
