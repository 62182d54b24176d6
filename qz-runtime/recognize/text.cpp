/*
 * Works on UTF-8 text as raw bytes, without building a decoded copy: case changes, word tokens,
 * clause numbers and sentence ranges. Two small helpers sit beneath it, one giving a sequence's
 * length from its lead byte and one its code point, and the word test built on them decides how
 * far a token runs. Tokens and sentence ranges carry byte offsets into the input, while a token's
 * lower-cased copy may be shorter than its source. Clause numbering reads the gaps between tokens,
 * so it needs the very text the tokens came from.
 */
#include "text.hpp"

#include <cctype>

namespace qz::text {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper_ascii(char c) { return c >= 'A' && c <= 'Z'; }

// The result is a view into the caller's buffer and must not outlive it; text made only of spaces
// gives an empty view.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

namespace {

// Base letters of U+00C0..U+017F (Latin-1 Supplement letters and Latin Extended-A);
// '\0' where there is none.
constexpr std::string_view k_latin_base =
    "AAAAAAACEEEEIIII"
    "DNOOOOO\0OUUUUYTs"
    "aaaaaaaceeeeiiii"
    "dnooooo\0ouuuuyty"
    "AaAaAaCcCcCcCcDd"
    "DdEeEeEeEeEeGgGg"
    "GgGgHhHhIiIiIiIi"
    "IiJjJjKkkLlLlLlL"
    "lLlNnNnNnnNnOoOo"
    "OoOoRrRrRrSsSsSs"
    "SsTtTtTtUuUuUuUu"
    "UuUuWwYyYZzZzZzs";

// A stray continuation byte or an invalid lead counts as one byte, so a loop adding this length
// still moves forward on malformed text. Lead 0xC3 gives 0xC3 >> 5 = 6, hence two bytes; 0xE2
// gives 0xE2 >> 4 = 0xE, hence three.
std::size_t utf8_length(unsigned char c) {
  return c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
}

char32_t decode_at(std::string_view s, std::size_t i, std::size_t len) {
  auto c = static_cast<unsigned char>(s[i]);
  // A sequence cut off by the end of the text yields its lead byte instead of reading past the
  // end.
  if (len == 1 || i + len > s.size()) return c;
  char32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  // Each further byte adds six bits: C3 A9 starts as 0x03 and becomes (0x03 << 6) | 0x29 = 0xE9,
  // "é".
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

// Position i must lie inside s. The length is written only when the answer is true, so callers
// start it at 0.
bool is_apostrophe_at(std::string_view s, std::size_t i, std::size_t* len) {
  if (s[i] == '\'') {
    *len = 1;
    return true;
  }
  if (i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
      static_cast<unsigned char>(s[i + 2]) == 0x99) {
    *len = 3;
    return true;
  }
  return false;
}

// Byte length of the word character at s[i] (ASCII letters and digits, and letters
// beyond ASCII), or 0. Currency signs, typographic quotes and dashes are not letters.
std::size_t word_char(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return std::isalnum(c) ? 1 : 0;
  std::size_t len = utf8_length(c);
  // A length of 1 here means a byte above ASCII that leads no sequence; like a sequence cut off at
  // the end, it belongs to no word.
  if (i + len > s.size() || len == 1) return 0;
  char32_t cp = decode_at(s, i, len);
  if (cp < 0xC0 || cp == 0xD7 || cp == 0xF7) return 0;  // Latin-1 signs (£, ©, «, ...)
  if (cp >= 0x2000 && cp <= 0x2BFF) return 0;           // punctuation, currency, symbols
  if (cp >= 0x3000 && cp <= 0x303F) return 0;
  return len;
}

}  // namespace

std::string lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::size_t len = 0;
    // A plain apostrophe needs no rewriting and falls through to the last line of the loop. The
    // typographic one shrinks from three bytes to one, so offsets into the result don't fit the
    // source after it.
    if (s[i] != '\'' && is_apostrophe_at(s, i, &len)) {
      out.push_back('\'');
      i += len - 1;
      continue;
    }
    auto c = static_cast<unsigned char>(s[i]);
    // Upper-case Latin-1 letters (U+00C0..U+00DE but U+00D7) to lower case.
    if (c == 0xC3 && i + 1 < s.size()) {
      auto d = static_cast<unsigned char>(s[i + 1]);
      // In this block upper and lower case lie 0x20 apart in the second byte: "É" is C3 89 and
      // becomes C3 A9. The excluded 0x97 is the multiplication sign, which has no case.
      if (d >= 0x80 && d <= 0x9E && d != 0x97) d += 0x20;
      out.push_back(static_cast<char>(c));
      out.push_back(static_cast<char>(d));
      ++i;
      continue;
    }
    out.push_back(static_cast<char>(std::tolower(c)));
  }
  return out;
}

std::string fold(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = utf8_length(c);
    // The table covers only two-byte code points; longer sequences and two-byte ones beyond U+017F
    // are copied unchanged below.
    if (len == 2 && i + 1 < s.size()) {
      char32_t cp = decode_at(s, i, 2);
      if (cp >= 0xC0 && cp <= 0x17F) {
        char base = k_latin_base[cp - 0xC0];
        if (base != '\0') {
          out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(base))));
          i += 2;
          continue;
        }
      }
    }
    std::size_t alen = 0;
    if (c == 0xE2 && is_apostrophe_at(s, i, &alen)) {
      out.push_back('\'');
      i += alen;
      continue;
    }
    if (len == 1) {
      out.push_back(static_cast<char>(std::tolower(c)));
    } else {
      out.append(s.substr(i, std::min(len, s.size() - i)));
    }
    // With a truncated last sequence this may step past the end, which the loop condition accepts.
    i += len;
  }
  return out;
}

std::string capitalise(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

std::string proper_case(std::string_view name) {
  bool any_lower = false, any_upper = false;
  for (char c : name) {
    if (c >= 'a' && c <= 'z') any_lower = true;
    if (c >= 'A' && c <= 'Z') any_upper = true;
  }
  // Mixed case is taken as deliberate, so "McKay" survives. Only ASCII letters count for this
  // decision.
  if (any_lower && any_upper) return std::string(name);
  if (!any_lower && !any_upper) return std::string(name);
  std::string out;
  out.reserve(name.size());
  bool start = true;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x80 && std::isalpha(u)) {
      out.push_back(static_cast<char>(start ? std::toupper(u) : std::tolower(u)));
      start = false;
    } else {
      out.push_back(c);
      // Restarting after these marks turns "ANNE-MARIE" into "Anne-Marie" and "O'BRIEN" into
      // "O'Brien". A digit leaves the flag as it was.
      if (c == ' ' || c == '-' || c == '\'' || c == '.') start = true;
      else if (u >= 0x80) start = false;
    }
  }
  return out;
}

bool starts_with_digit(std::string_view w) { return !w.empty() && is_digit(w.front()); }

bool all_digits(std::string_view w) {
  if (w.empty()) return false;
  for (char c : w) {
    if (!is_digit(c)) return false;
  }
  return true;
}

std::vector<Token> tokenize(std::string_view s, std::size_t base) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t n = word_char(s, i);
    if (n == 0) {
      ++i;
      continue;
    }
    std::size_t start = i;
    i += n;
    while (i < s.size()) {
      if (std::size_t m = word_char(s, i)) {
        i += m;
        continue;
      }
      std::size_t len = 0;
      if (s[i] == '-' || is_apostrophe_at(s, i, &len)) {
        std::size_t step = s[i] == '-' ? 1 : len;
        // A hyphen or apostrophe joins only when a word character follows, so "cut-over" is one
        // token while the closing mark of "drivers'" stays outside.
        if (i + step < s.size() && word_char(s, i + step)) {
          i += step;
          continue;
        }
      }
      // Separators inside numbers: "148,000", "4.2.1", "06:00", "3/12".
      if ((s[i] == '.' || s[i] == ',' || s[i] == ':' || s[i] == '/') && is_digit(s[i - 1]) && i + 1 < s.size() &&
          is_digit(s[i + 1])) {
        // Only the separator is taken here; the digit known to follow is read on the next pass. In
        // "4.2." the last dot has no digit after it and ends the token.
        ++i;
        continue;
      }
      break;
    }
    Token t;
    t.start = base + start;
    t.end = base + i;
    t.low = lower(s.substr(start, i - start));
    // A second byte of 0x80..0x9E after C3 is an upper-case Latin-1 letter. The multiplication
    // sign falls in that range too, but word_char refuses it, so no token starts with it.
    t.capital = is_upper_ascii(s[start]) || (static_cast<unsigned char>(s[start]) == 0xC3 && start + 1 < s.size() &&
                                             static_cast<unsigned char>(s[start + 1]) < 0x9F);
    tokens.push_back(std::move(t));
  }
  return tokens;
}

// The tokens must come from this same text with a base of 0, since their offsets index it
// directly. Numbers start at 0 and never fall: "It rained, but we won" gives 0 0 1 1 1.
std::vector<std::size_t> clause_ids(std::string_view s, const std::vector<Token>& t) {
  std::vector<std::size_t> clause(t.size(), 0);
  for (std::size_t k = 1; k < t.size(); ++k) {
    auto gap = s.substr(t[k - 1].end, t[k].start - t[k - 1].end);
    bool split = gap.find(';') != std::string_view::npos || gap.find(':') != std::string_view::npos ||
                 gap.find(" - ") != std::string_view::npos || gap.find("\xE2\x80\x94") != std::string_view::npos;
    const auto& w = t[k].low;
    if (gap.find(',') != std::string_view::npos &&
        (w == "and" || w == "but" || w == "so" || w == "which" || w == "while" || w == "whereas" || w == "although"))
      split = true;
    if (w == "but" || w == "whereas" || w == "although") split = true;
    // "... this morning and she said ...": a new subject starts a new clause
    if ((w == "and" || w == "so" || w == "then") && k + 1 < t.size()) {
      const auto& next = t[k + 1].low;
      if (next == "i" || next == "we" || next == "he" || next == "she" || next == "they" || next == "you" ||
          next == "it")
        split = true;
    }
    clause[k] = clause[k - 1] + (split ? 1 : 0);
  }
  return clause;
}

namespace {

// Entries have no final period, because the splitter compares the word standing before it; inner
// periods stay, as in "e.g".
constexpr auto k_abbreviations = std::to_array<std::string_view>(
    {"e.g", "i.e", "mr",  "ms",  "mrs",  "dr",   "vs",  "etc", "approx", "no",   "inc", "ltd",
     "st",  "co",  "jr",  "sr",  "corp", "dept", "est", "fig", "ca",     "cf",   "al",  "p.m",
     "a.m", "jan", "feb", "mar", "apr",  "jun",  "jul", "aug", "sep",    "sept", "oct", "nov",
     "dec", "mon", "tue", "wed", "thu",  "fri",  "sat", "sun", "approx", "nr",   "tel", "ext"});

// A line shorter than this that does not end a sentence still ends one: greetings,
// sign-off lines, list items, "Label: value" lines.
constexpr std::size_t k_short_line = 48;
// A run of text without any sentence end is cut here, so no later stage ever looks
// at more than this much at once.
constexpr std::size_t k_longest_sentence = 1200;

// A marker counts only with a space behind it, except the three-byte bullet sign. Up to three
// digits may form a list number, so "12. " is one and "2.5" is not.
bool bullet_at(std::string_view s, std::size_t j) {
  if (j >= s.size()) return false;
  char c = s[j];
  if (c == '-' || c == '*' || c == '+') return j + 1 < s.size() && s[j + 1] == ' ';
  if (static_cast<unsigned char>(c) == 0xE2 && j + 2 < s.size() && static_cast<unsigned char>(s[j + 1]) == 0x80 &&
      static_cast<unsigned char>(s[j + 2]) == 0xA2)
    return true;  // "•"
  std::size_t k = j;
  while (k < s.size() && k < j + 3 && is_digit(s[k])) ++k;
  return k > j && k + 1 < s.size() && (s[k] == '.' || s[k] == ')') && s[k + 1] == ' ';
}

}  // namespace

namespace {
// The word before position w names a place or a part: "Studio B", "Hall C", "Plan A".
bool after_place_word(std::string_view s, std::size_t w) {
  std::size_t e = w;
  while (e > 0 && s[e - 1] == ' ') --e;
  std::size_t b = e;
  while (b > 0 && std::isalpha(static_cast<unsigned char>(s[b - 1]))) --b;
  static constexpr std::array<std::string_view, 16> k_places = {
      "studio", "hall",  "room",  "building", "gate",  "terminal", "plan",  "option",
      "phase",  "stage", "block", "wing",     "level", "floor",    "suite", "zone"};
  // At least one space must separate the word from position w, so a letter run touching w is no
  // place word.
  return b < e && e < w && one_of(lower(s.substr(b, e - b)), k_places);
}
}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> split_sentences(std::string_view s) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::size_t start = 0;
  std::size_t line_start = 0;
  // Trims the range from start to end and drops it when nothing is left, so blank lines yield no
  // empty sentence. Start moves on either way, which keeps ranges in order and apart.
  auto push = [&](std::size_t end) {
    std::size_t b = start, e = std::min(end, s.size());
    while (b < e && is_space(s[b])) ++b;
    while (e > b && is_space(s[e - 1])) --e;
    if (e > b) out.emplace_back(b, e);
    start = end;
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // Past 1200 bytes the cut waits for a space or a newline, so words stay whole; at 2400 it
    // happens wherever the scan stands.
    if (i - start >= k_longest_sentence && (c == ' ' || c == '\n' || i - start >= 2 * k_longest_sentence)) {
      push(i);
      continue;
    }
    if (c == '\n') {
      std::size_t j = i + 1;
      while (j < s.size() && (s[j] == ' ' || s[j] == '\t' || s[j] == '\r')) ++j;
      bool blank = j < s.size() && s[j] == '\n';
      std::size_t k = i;
      while (k > line_start && is_space(s[k - 1])) --k;
      std::string_view line = s.substr(line_start, k - line_start);
      bool colon = !line.empty() && line.back() == ':';
      bool short_line = line.size() < k_short_line;
      if (blank || colon || short_line || bullet_at(s, j) || j >= s.size()) push(i);
      line_start = i + 1;
      continue;
    }
    if (c == '.' || c == '!' || c == '?') {
      std::size_t j = i + 1;
      while (j < s.size() && j < i + 8 && (s[j] == '.' || s[j] == '!' || s[j] == '?' || s[j] == '"' || s[j] == ')'))
        ++j;
      // No space after the mark means it sits inside something, as in "4.2", so the scan resumes
      // behind it without a cut.
      if (j < s.size() && !is_space(s[j])) {
        i = j - 1;
        continue;
      }
      if (c == '.' && j == i + 1) {
        // The word before the period, looked at no further back than a short word.
        std::size_t w = i;
        while (w > start && w + 8 > i && (std::isalpha(static_cast<unsigned char>(s[w - 1])) || s[w - 1] == '.')) --w;
        // The scan back stops after eight characters. If a letter still precedes that point, the
        // word is longer than was read, and its tail must not pass for an abbreviation.
        bool whole = w == start || !std::isalpha(static_cast<unsigned char>(s[w - 1]));
        std::string word = lower(s.substr(w, i - w));
        // "J. Smith" is an initial; "in Studio B. The cast" ends a sentence.
        if (whole &&
            (one_of(word, k_abbreviations) || (word.size() == 1 && is_upper_ascii(s[w]) && !after_place_word(s, w))))
          continue;
      }
      push(j);
      i = j - 1;
    }
  }
  // Text after the last end mark is still a sentence.
  if (start < s.size()) push(s.size());
  return out;
}

}  // namespace qz::text
