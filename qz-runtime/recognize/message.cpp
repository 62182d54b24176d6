/*
 * Turns one raw message into its headers and a flat list of parts: the sender's own text first,
 * then what it quotes or forwards, each split into body and signature. The raw text is cut into
 * byte ranges once; later steps move or regroup those ranges and leave the text itself alone, so a
 * position in a part can be traced back to the message. The header lines are folded and stored
 * field by field, then the body goes through a recursive split that peels off one level of quoting
 * per call. Names and addresses from headers, quoted header blocks and "wrote:" lines pass through
 * the same clean-up, so one person tends to read alike wherever they appear.
 */
#include "message.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace qz {
using text::trim;

namespace {

// A part at this depth is stored as it stands, with deeper quotes left in its body lines. This
// bounds the recursion of segment() on long reply chains.
constexpr int k_deepest_part = 6;

// The result is a view into `raw`, so it is valid no longer than the message text itself.
std::string_view line_text(std::string_view raw, const Line& l) { return raw.substr(l.begin, l.end - l.begin); }

bool blank(std::string_view raw, const Line& l) { return trim(line_text(raw, l)).empty(); }

// ---------------------------------------------------------------- encoded words

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Digit value 0 to 63 in the standard base64 alphabet. The -1 for other characters, the "="
// padding among them, is what lets decode_word skip them.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Latin-1 bytes equal their code points, so those from 0x80 up become two UTF-8 bytes: 0xE9 gives
// 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
void append_latin1(std::string& out, unsigned char c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// One "=?charset?Q|B?text?=" word, decoded to UTF-8, or nullopt.
std::optional<std::string> decode_word(std::string_view charset, char encoding, std::string_view data) {
  // Holds bytes in the word's declared charset; conversion comes after the transfer decoding,
  // because one character may span several encoded bytes.
  std::string bytes;
  if (encoding == 'q' || encoding == 'Q') {
    for (std::size_t i = 0; i < data.size(); ++i) {
      // An encoded word cannot contain a space, so the Q form writes it as "_". An "=" that two
      // hex digits do not follow is copied as it stands instead of failing the whole word.
      if (data[i] == '_') bytes.push_back(' ');
      else if (data[i] == '=' && i + 2 < data.size() && hex_value(data[i + 1]) >= 0 && hex_value(data[i + 2]) >= 0) {
        bytes.push_back(static_cast<char>(hex_value(data[i + 1]) * 16 + hex_value(data[i + 2])));
        i += 2;
      } else bytes.push_back(data[i]);
    }
  } else if (encoding == 'b' || encoding == 'B') {
    unsigned buffer = 0;
    int bits = 0;
    for (char c : data) {
      int v = base64_value(c);
      if (v < 0) continue;
      // `buffer` is never cleared: old bits fall off the top of the unsigned value and the 0xFF
      // mask picks the current byte. For "SGk=" the three letters give 18 bits, which yield "H"
      // and "i"; the 2 bits left over are dropped.
      buffer = (buffer << 6) | static_cast<unsigned>(v);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        bytes.push_back(static_cast<char>((buffer >> bits) & 0xFF));
      }
    }
  } else {
    // An unknown encoding letter is reported to the caller, which then copies the word to its
    // output undecoded.
    return std::nullopt;
  }
  auto cs = text::lower(charset);
  if (cs == "utf-8" || cs == "utf8" || cs == "us-ascii") return bytes;
  if (cs == "iso-8859-1" || cs == "iso-8859-15" || cs == "windows-1252" || cs == "latin1") {
    std::string out;
    for (char c : bytes) append_latin1(out, static_cast<unsigned char>(c));
    return out;
  }
  return bytes;
}

}  // namespace

// Scans left to right and copies what is not a complete encoded word unchanged. Whitespace is held
// back until the next character shows whether it separates two encoded words or belongs to the
// text; a run at the very end is therefore left out.
std::string decode_encoded_words(std::string_view value) {
  std::string out;
  std::size_t i = 0;
  bool last_was_word = false;
  // Start of the whitespace run still waiting for that decision, npos when there is none.
  std::size_t pending_space = std::string::npos;
  while (i < value.size()) {
    if (value[i] == '=' && i + 1 < value.size() && value[i + 1] == '?') {
      // An encoded word is short: look no further than its longest form.
      auto window = value.substr(i, 400);
      auto q1 = window.find('?', 2);
      auto q2 = q1 == std::string_view::npos ? q1 : window.find('?', q1 + 1);
      // The search starts after the "?" that opens the data. In "?Q?=C3=B6?=" that mark and the
      // "=" of the first escaped byte would otherwise be taken for the end of the word.
      auto end = q2 == std::string_view::npos ? q2 : window.find("?=", q2 + 1);
      if (end != std::string_view::npos) {
        // The marks were found relative to the window; from here on they are positions in `value`.
        q1 += i;
        q2 += i;
        end += i;
      }
      // The encoding must be exactly one letter. In "=?utf-8?Q?J=C3=B6?=" the marks are at 7 and
      // 9, the data runs from 10 to 17, and scanning resumes at 19.
      if (end != std::string_view::npos && q2 == q1 + 2) {
        auto decoded = decode_word(value.substr(i + 2, q1 - i - 2), value[q1 + 1], value.substr(q2 + 1, end - q2 - 1));
        if (decoded) {
          // Whitespace between two encoded words is dropped.
          if (pending_space != std::string::npos && !last_was_word)
            out.append(value.substr(pending_space, i - pending_space));
          out += *decoded;
          i = end + 2;
          last_was_word = true;
          pending_space = std::string::npos;
          continue;
        }
      }
    }
    if (value[i] == ' ' || value[i] == '\t') {
      if (pending_space == std::string::npos) pending_space = i;
      ++i;
      continue;
    }
    // Ordinary text follows, so the held whitespace is kept, also when an encoded word came before
    // it.
    if (pending_space != std::string::npos) out.append(value.substr(pending_space, i - pending_space));
    pending_space = std::string::npos;
    last_was_word = false;
    out.push_back(value[i]);
    ++i;
  }
  return out;
}

namespace {

// What may stand after a comma without being a first name, so that "Tan, PhD" is not turned round.
// Compared in lower case and without trailing periods.
constexpr auto k_name_suffixes = std::to_array<std::string_view>(
    {"jr", "sr", "ii", "iii", "iv", "phd", "md", "esq", "mba", "cpa", "dds", "rn", "pe"});

// Bytes from 0x80 up pass, so letters in UTF-8 count as part of a name; a digit, "&" or "@" rules
// the word out. The limit of 30 counts bytes, not characters.
bool name_word(std::string_view w) {
  if (w.empty() || w.size() > 30) return false;
  for (char c : w) {
    auto u = static_cast<unsigned char>(c);
    if (!(std::isalpha(u) || u >= 0x80 || c == '-' || c == '\'' || c == '.')) return false;
  }
  return true;
}

// The words are views into `s`, which must outlive them. Runs of spaces give no empty words, and a
// tab does not separate.
std::vector<std::string_view> words_of(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    std::size_t j = i;
    while (j < s.size() && s[j] != ' ') ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

// Brings a display name to the form "First Last", or returns "" when nothing usable is left.
// Decoding has to come first, since an encoded word may hide the quotes, brackets or comma the
// later steps look for. "NOVAK, Gary (Sales)" loses its bracket, is turned round to "Gary NOVAK"
// and ends as "Gary Novak".
std::string clean_display_name(std::string_view raw_name) {
  std::string name = decode_encoded_words(trim(raw_name));
  // Quotes and their escapes.
  std::string unquoted;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // An escaped character is taken literally and skipped over, so an escaped quote survives while
    // the plain ones around the name are dropped.
    if (name[i] == '\\' && i + 1 < name.size()) {
      unquoted.push_back(name[++i]);
      continue;
    }
    if (name[i] == '"') continue;
    unquoted.push_back(name[i]);
  }
  // Comments: "Dana Whitfield (via Calendar)", "Park, Helen [Cascade]".
  std::string plain;
  // Nesting level of round and square brackets together. Text is kept at level 0, so a bracket
  // that never closes removes the rest of the name, while a stray closing one is kept as text.
  int depth = 0;
  for (char c : unquoted) {
    if (c == '(' || c == '[') ++depth;
    else if ((c == ')' || c == ']') && depth > 0) --depth;
    else if (depth == 0) plain.push_back(c == '\t' ? ' ' : c);
  }
  // " via Calendar", " | Company"
  for (std::string_view cut : {" via ", " | ", " - "}) {
    // Each cut works on what the one before it left, and never empties the name because the
    // separator must come after some text. The spaces around the dash keep "Anne-Marie" whole.
    if (auto at = plain.find(cut); at != std::string::npos && at > 0) plain.resize(at);
  }
  std::string collapsed;
  for (auto w : words_of(plain)) collapsed += (collapsed.empty() ? "" : " ") + std::string(w);
  // A name with "@" in it is an address put in the name's place; it is given up entirely instead
  // of being shown as a person's name.
  if (collapsed.find('@') != std::string::npos) return {};
  while (!collapsed.empty() && (collapsed.back() == ',' || collapsed.back() == ';')) collapsed.pop_back();
  // "Last, First" (one comma, a few name words each side, no suffix after it)
  if (auto comma = collapsed.find(',');
      comma != std::string::npos && collapsed.find(',', comma + 1) == std::string::npos) {
    auto last = words_of(std::string_view(collapsed).substr(0, comma));
    auto first = words_of(std::string_view(collapsed).substr(comma + 1));
    // The word limits keep organisations with a comma as they are: "Cascade, Sales and Marketing
    // Team" has four words after the comma and is not turned round.
    bool names = !last.empty() && !first.empty() && last.size() <= 2 && first.size() <= 3 &&
                 std::all_of(last.begin(), last.end(), name_word) && std::all_of(first.begin(), first.end(), name_word);
    std::string tail = text::lower(first.empty() ? std::string_view() : first.front());
    while (!tail.empty() && tail.back() == '.') tail.pop_back();
    if (names && !text::one_of(tail, k_name_suffixes)) {
      // Built separately because `first` and `last` are views into `collapsed`, which may be
      // overwritten only once they have been read.
      std::string swapped;
      for (auto w : first) swapped += std::string(w) + " ";
      for (auto w : last) swapped += std::string(w) + " ";
      swapped.pop_back();
      collapsed = swapped;
    }
  }
  // Words in capitals read as names: "ALBRECHT" → "Albrecht"; so does a name written
  // all in small letters.
  std::string out;
  // Looked up over the whole name, so that "Dana van Dijk" keeps its small "van" while "dana van
  // dijk" has each of its words recased.
  bool any_upper = false;
  for (char c : collapsed) any_upper = any_upper || (c >= 'A' && c <= 'Z');
  for (auto w : words_of(collapsed)) {
    std::string word(w);
    // A single letter is not treated as capitals. Bytes of non-ASCII letters do not count as small
    // letters here.
    bool caps = word.size() > 1 && std::none_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    if (caps || !any_upper) word = text::proper_case(word);
    out += (out.empty() ? "" : " ") + word;
  }
  return strip_title(out);
}

// Removes one leading title when at least two words remain after it: "Dr. Helen Park" becomes
// "Helen Park", but "Dr Park" stays, since the surname alone would say less.
std::string strip_title(std::string_view name) {
  auto words = words_of(name);
  if (words.size() < 3) return std::string(name);
  std::string first = text::lower(words.front());
  while (!first.empty() && first.back() == '.') first.pop_back();
  static constexpr std::array<std::string_view, 10> k_titles = {"dr", "mr",   "mrs", "ms",   "miss",
                                                                "mx", "prof", "sir", "dame", "professor"};
  if (!text::one_of(first, k_titles)) return std::string(name);
  // `words[1]` is a view into `name`, so the distance between the two pointers is the offset at
  // which the second word starts.
  return std::string(trim(name.substr(static_cast<std::size_t>(words[1].data() - name.data()))));
}

// Works in two passes: cut the value at commas and semicolons that stand outside quotes and angle
// brackets, then read each piece as a name with an address. Entries without a usable address are
// dropped, so the result may be empty even for a value that is not.
std::vector<MailAddress> parse_address_list(std::string_view value) {
  std::vector<MailAddress> out;
  std::vector<std::string> pieces;
  std::string piece;
  bool quoted = false;
  int angle = 0;
  for (char c : value) {
    if (c == '"') quoted = !quoted;
    if (!quoted && c == '<') ++angle;
    if (!quoted && c == '>' && angle > 0) --angle;
    if ((c == ',' || c == ';') && !quoted && angle == 0) {
      pieces.push_back(piece);
      piece.clear();
      continue;
    }
    piece.push_back(c);
  }
  pieces.push_back(piece);
  std::string carried;  // "Novak" of an unquoted "Novak, Gary <g@x>"
  for (auto& p : pieces) {
    std::string_view s = trim(p);
    if (s.empty()) continue;
    // A piece without "@" is taken for the first half of an unquoted "Last, First" name and joined
    // to the next piece, where clean_display_name turns it round. If no address follows it is
    // discarded, which is how "undisclosed-recipients:;" comes out as an empty list.
    if (s.find('@') == std::string_view::npos) {
      carried += (carried.empty() ? "" : ", ") + std::string(s);
      continue;
    }
    MailAddress a;
    std::string name;
    // The last "<" opens the address, so one inside the name does no harm. Without a closing ">"
    // the address runs to the end of the piece.
    if (auto lt = s.rfind('<'); lt != std::string_view::npos) {
      auto gt = s.find('>', lt);
      a.email =
          text::lower(trim(s.substr(lt + 1, gt == std::string_view::npos ? std::string_view::npos : gt - lt - 1)));
      name = std::string(trim(s.substr(0, lt)));
    } else {
      // "email (Name)" or a bare address
      auto open = s.find('(');
      a.email = text::lower(trim(s.substr(0, open)));
      if (open != std::string_view::npos) {
        auto close = s.find(')', open);
        name = std::string(
            s.substr(open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1));
      }
    }
    if (a.email.starts_with("mailto:")) a.email.erase(0, 7);
    if (!carried.empty()) name = carried + ", " + name;
    // Cleared before the address is checked, so a rejected entry cannot lend its name to the next
    // one.
    carried.clear();
    a.name = clean_display_name(name);
    auto at = a.email.find('@');
    // Requires exactly one "@" with text on both sides, no space, and a period after the "@"; a
    // plain host name such as "localhost" fails.
    if (at == std::string::npos || at == 0 || at + 1 >= a.email.size() || a.email.find(' ') != std::string::npos ||
        a.email.find('@', at + 1) != std::string::npos || a.email.find('.', at) == std::string::npos)
      continue;
    out.push_back(std::move(a));
  }
  return out;
}

// Peels tags and reply marks off the front until neither is found, in whatever order they were
// stacked: "Re: [SAdev] Fwd: Cut-over" loses "Re:", then the tag, then "Fwd:" and gives
// "Cut-over". A subject made of nothing else gives "".
std::string strip_subject_prefixes(std::string_view subject) {
  std::string_view s = trim(subject);
  static constexpr std::array<std::string_view, 20> k_prefixes = {"re",
                                                                  "fw",
                                                                  "fwd",
                                                                  "aw",
                                                                  "wg",
                                                                  "sv",
                                                                  "vs",
                                                                  "antw",
                                                                  "ref",
                                                                  "tr",
                                                                  "rv",
                                                                  "enc",
                                                                  "r",
                                                                  "doorst",
                                                                  "automatic reply",
                                                                  "auto",
                                                                  "autoreply",
                                                                  "out of office",
                                                                  "abwesenheitsnotiz",
                                                                  "automatische antwort"};
  for (bool again = true; again;) {
    again = false;
    s = trim(s);
    // "[Tag] ..."
    if (!s.empty() && s.front() == '[') {
      auto close = s.find(']');
      if (close != std::string_view::npos && close < 60) {
        s.remove_prefix(close + 1);
        again = true;
        continue;
      }
    }
    auto colon = s.find(':');
    // The longest prefix, "automatische antwort", has 20 characters; the limit leaves room for a
    // counter such as "[2]" and ignores colons further into the subject.
    if (colon == std::string_view::npos || colon > 24) break;
    auto head = text::lower(trim(s.substr(0, colon)));
    // "Re[2]", "RE(3)"
    if (auto b = head.find_first_of("[("); b != std::string::npos) head.resize(b);
    // Any other word before the colon belongs to the subject and ends the loop, so "Platform
    // migration: plan" is kept whole.
    if (text::one_of(head, k_prefixes)) {
      s.remove_prefix(colon + 1);
      again = true;
    }
  }
  return std::string(trim(s));
}

// Maps a position in the joined text to its byte in the raw message. The last line that starts at
// or before `pos` holds it. With raw "Hello\n> there" and the quote mark stripped, the lines are
// [0,5) and [8,13) and `line_start` is {0, 6}; position 7 is one into the second line, raw byte 9.
std::size_t LineText::raw_offset(std::size_t pos) const {
  if (lines.empty()) return 0;
  auto it = std::upper_bound(line_start.begin(), line_start.end(), pos);
  std::size_t k = it == line_start.begin() ? 0 : static_cast<std::size_t>(it - line_start.begin()) - 1;
  std::size_t within = pos - line_start[k];
  const auto& l = lines[k];
  // A joining newline lies past its line's last character, so it maps to the line's end and never
  // beyond.
  return std::min(l.begin + within, l.end);
}

// Maps an exclusive end through the last character inside the range. In the example above an end
// of 6 gives raw_offset(5) + 1 = 6, where mapping 6 directly would jump over the quote mark to 8.
std::size_t LineText::raw_end(std::size_t end_pos) const {
  if (end_pos == 0) return raw_offset(0);
  return raw_offset(end_pos - 1) + 1;
}

// Joins the lines with "\n" and records where each begins, one `line_start` entry per line;
// raw_offset depends on the two lists staying in step. Whatever lies between the ranges in the raw
// text, such as quote marks or carriage returns, does not reach the joined text.
LineText join_lines(std::string_view raw, const std::vector<Line>& lines) {
  LineText t;
  t.lines = lines;
  std::size_t total = 0;
  for (const auto& l : lines) total += l.end - l.begin + 1;
  t.text.reserve(total);
  for (const auto& l : lines) {
    t.line_start.push_back(t.text.size());
    t.text.append(line_text(raw, l));
    t.text.push_back('\n');
  }
  // Newlines separate the lines and do not end the last one.
  if (!t.text.empty()) t.text.pop_back();
  return t;
}

namespace {

// ---------------------------------------------------------------- headers

bool header_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; }

// "Name: value" → name (lower case) and value, for header-like lines.
bool split_header(std::string_view line, std::string* name, std::string_view* value) {
  std::size_t i = 0;
  while (i < line.size() && i < 40 && header_name_char(line[i])) ++i;
  // The colon must follow the name directly: in "Hi all: see below" the scan stops at the space,
  // so the line is no header.
  if (i == 0 || i >= line.size() || line[i] != ':') return false;
  *name = text::lower(line.substr(0, i));
  *value = trim(line.substr(i + 1));
  return true;
}

// Appends the ids found between "<" and ">", in lower case so that they compare equal whatever
// case a mail program wrote. Text outside the brackets is ignored, and an unclosed bracket ends
// the scan.
void add_references(std::vector<std::string>& out, std::string_view value) {
  std::size_t i = 0;
  while ((i = value.find('<', i)) != std::string_view::npos) {
    auto j = value.find('>', i);
    if (j == std::string_view::npos) break;
    out.emplace_back(text::lower(value.substr(i + 1, j - i - 1)));
    i = j + 1;
  }
}

// Stores one complete, unfolded header; `name` must already be in lower case, and unknown names
// are ignored. A repeated address or subject header replaces the earlier one, while labels and
// references add up.
void apply_header(Headers& h, const std::string& name, std::string_view value, std::size_t value_start) {
  if (name == "from") h.from = parse_address_list(value);
  else if (name == "to") h.to = parse_address_list(value);
  else if (name == "cc") h.cc = parse_address_list(value);
  else if (name == "reply-to") h.reply_to = parse_address_list(value);
  else if (name == "sender") h.sender = parse_address_list(value);
  else if (name == "x-gmail-labels") {
    // For the last label `find` returns npos, which `min` turns into the end of the value; `b`
    // then passes the size and the loop ends.
    for (std::size_t b = 0; b <= value.size();) {
      auto e = std::min(value.find(',', b), value.size());
      auto label = trim(value.substr(b, e - b));
      if (!label.empty()) {
        // Upper case, because the classification compares labels exactly, as in
        // "CATEGORY_PROMOTIONS".
        std::string upper(label);
        for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        h.labels.push_back(std::move(upper));
      }
      b = e + 1;
    }
  } else if (name == "x-orvex-body-truncated") {
    auto v = trim(value);
    std::size_t n = 0;
    // At most 18 digits are accepted, which a 64-bit count holds without overflow. A value with
    // anything but digits leaves the field untouched.
    bool digits = !v.empty() && v.size() < 19;
    for (char c : v) digits = digits && c >= '0' && c <= '9';
    if (digits) {
      for (char c : v) n = n * 10 + static_cast<std::size_t>(c - '0');
      h.body_truncated = n;
    }
  } else if (name == "subject") {
    // The stored subject is decoded, while the offsets below refer to the raw message, so the two
    // lengths need not agree.
    h.subject = decode_encoded_words(value);
    h.subject_start = value_start;
    h.subject_end = value_start + value.size();
  } else if (name == "date") {
    if (auto d = parse_header_date(value)) {
      h.date = d->date;
      h.sent_utc = d->utc;
      // The flag tells a stated offset of zero from a date that names no offset.
      if (d->utc_offset_minutes) {
        h.utc_offset_minutes = *d->utc_offset_minutes;
        h.has_utc_offset = true;
      }
    }
  } else if (name == "message-id") {
    std::vector<std::string> ids;
    add_references(ids, value);
    if (!ids.empty()) h.message_id = ids.front();
  } else if (name == "in-reply-to" || name == "references") {
    add_references(h.references, value);
  } else if (name == "auto-submitted") {
    // A value that starts with "no" declares that a person sent the message; other values, such as
    // "auto-replied", mark it as automatic.
    if (text::lower(value).rfind("no", 0) != 0) h.auto_submitted = true;
  } else if (name == "x-autoreply" || name == "x-autorespond" || name == "x-auto-response-suppress" ||
             name == "x-autogenerated") {
    h.auto_submitted = true;
  } else if (name == "precedence") {
    auto v = text::lower(trim(value));
    if (v == "bulk" || v == "list" || v == "junk" || v == "auto_reply") h.bulk = true;
    h.precedence = v;
  } else if (name == "list-unsubscribe" || name == "list-id" || name == "x-campaign" || name == "x-mailer-campaign") {
    // Each of these headers alone marks the message as sent to many. The unsubscribe value is
    // lowered because recipients' addresses, which are in lower case, are searched for in it.
    h.bulk = true;
    if (name == "list-id") h.list_id = std::string(trim(value));
    if (name == "list-unsubscribe") h.list_unsubscribe = text::lower(trim(value));
    if (name == "x-campaign" || name == "x-mailer-campaign") h.campaign = true;
  }
}

// The only names accepted for a header block inside a body, so that a line such as "Note: call
// back" is not taken for the start of a quoted message.
constexpr auto k_block_headers =
    std::to_array<std::string_view>({"from", "sent", "date", "to", "cc", "bcc", "subject", "reply-to", "importance"});

// "*From:* ..." and "From: ..." inside a body: the header name, lower case.
bool block_header(std::string_view line, std::string* name, std::string_view* value) {
  line = trim(line);
  std::string stripped;
  if (!line.empty() && line.front() == '*') {
    auto close = line.find('*', 1);
    if (close == std::string_view::npos || close > 16) return false;
    // Removes the bold marks some programs leave in plain text: "*From:* Gary" becomes "From:
    // Gary". The copy is local, which is why no view of it may leave the function.
    stripped = std::string(line.substr(1, close - 1)) + std::string(line.substr(close + 1));
    line = stripped;
  }
  if (!split_header(line, name, value)) return false;
  if (!text::one_of(*name, k_block_headers)) return false;
  // keep the value's view valid: it points into `stripped` only for starred lines
  if (!stripped.empty()) *value = std::string_view();
  return true;
}

struct HeaderBlock {
  std::size_t end = 0;  // first line after the block
  std::optional<MailAddress> from;
  std::optional<CivilDate> date;
  std::vector<MailAddress> to, cc;
};

// A block of "From:/Sent:/To:/Subject:" lines starting at line i.
std::optional<HeaderBlock> header_block_at(std::string_view raw, const std::vector<Line>& lines, std::size_t i) {
  // Reads fields one at a time: a header line stores the field before it and opens the next, and
  // continuation lines extend the open one. `end` is the index of the first line not used, where
  // the quoted message's body begins.
  HeaderBlock b;
  int fields = 0;
  bool has_from = false, has_date = false, has_subject = false;
  std::size_t k = i;
  std::string current;
  std::string value_text;
  // Stores the open field, if there is one. It must run once more after the loop, since no further
  // header line follows the last field to trigger it.
  auto flush = [&] {
    if (current.empty()) return;
    std::string_view v = value_text;
    if (current == "from") {
      // A "From:" line with just a name still gives an author, with an empty address.
      auto list = parse_address_list(v);
      if (!list.empty()) b.from = list.front();
      else if (auto name = clean_display_name(v); !name.empty()) b.from = MailAddress{"", name};
      has_from = true;
    } else if (current == "sent" || current == "date") {
      if (auto d = first_date(v, {})) {
        // A day without a year is not kept, but `has_date` is set all the same: the line counts
        // towards the shape of a block even when its date cannot be read.
        if (d->year) b.date = CivilDate{d->year, d->month, d->day};
      }
      has_date = true;
    } else if (current == "to") {
      b.to = parse_address_list(v);
    } else if (current == "cc") {
      b.cc = parse_address_list(v);
    } else if (current == "subject") {
      has_subject = true;
    }
    ++fields;
    current.clear();
  };
  for (; k < lines.size() && k < i + 16; ++k) {
    auto line = line_text(raw, lines[k]);
    if (trim(line).empty()) break;
    std::string name;
    std::string_view value;
    if (block_header(line, &name, &value)) {
      flush();
      current = name;
      // re-read the value from the line itself (starred headers)
      auto colon = line.find(':');
      value_text = std::string(trim(line.substr(colon + 1)));
      continue;
    }
    // A long recipient list wraps either with an indent or after a comma. Any other line that is
    // not a header ends the block, so the quoted text may start without an empty line before it.
    if (!current.empty() &&
        (line.front() == ' ' || line.front() == '\t' || (!value_text.empty() && value_text.back() == ','))) {
      value_text += " " + std::string(trim(line));
      continue;
    }
    break;
  }
  flush();
  // One header-like line is not enough. "From" with any second field passes, and so do "Date" and
  // "Subject" together, but "To" and "Subject" alone do not.
  if (fields < 2 || !(has_from || (has_date && has_subject))) return std::nullopt;
  b.end = k;
  return b;
}

enum class Marker { none, quoted, forwarded };

// The phrases are looked for before the rule is counted, because the count gives up at the first
// letter, as in "-----Original Message-----".
Marker marker_of(std::string_view line) {
  line = trim(line);
  if (line.empty() || line.size() > 100) return Marker::none;
  auto low = text::lower(line);
  if (low.find("original message") != std::string::npos || low.find("ursprüngliche nachricht") != std::string::npos ||
      low.find("message d'origine") != std::string::npos || low.find("mensaje original") != std::string::npos)
    return Marker::quoted;
  if (low.find("forwarded message") != std::string::npos || low.find("forwarded by") != std::string::npos ||
      low.find("begin forwarded message") != std::string::npos ||
      low.find("weitergeleitete nachricht") != std::string::npos || low.find("message transf") != std::string::npos ||
      low.find("mensaje reenviado") != std::string::npos)
    return Marker::forwarded;
  // a rule of underscores or dashes
  std::size_t rule = 0;
  for (char c : line) {
    if (c == '_' || c == '-' || c == '=') ++rule;
    else if (c != ' ') return Marker::none;
  }
  // Eight marks keep the "--" of a signature out. A rule is weak evidence by itself: segment()
  // acts on it only when a header block follows.
  return rule >= 8 ? Marker::quoted : Marker::none;
}

constexpr auto k_wrote = std::to_array<std::string_view>({" wrote", " schrieb", " a écrit", " escribió", " ha scritto",
                                                          " schreef", " skrev", " napisał", " kirjoitti", " escreveu"});

bool attribution_line(std::string_view line) {
  line = trim(line);
  // The closing colon is required, so a sentence that merely contains "wrote" is left alone.
  if (line.size() < 6 || line.size() > 300 || line.back() != ':') return false;
  auto low = text::lower(line);
  for (auto w : k_wrote) {
    if (low.find(w) != std::string::npos) return true;
  }
  return false;
}

struct Attribution {
  std::optional<MailAddress> who;
  std::optional<CivilDate> date;
  std::size_t lines = 1;
};

// Expects a line that attribution_line accepted, so that the colon and a verb are certain to be
// there. From "On Mon, 12 Feb 2024 at 09:15, Gary Novak wrote:" the text up to the last digit is
// cut, the leading comma goes, and "Gary Novak" remains.
Attribution parse_attribution(std::string_view line) {
  Attribution a;
  line = trim(line);
  line.remove_suffix(1);  // the colon
  // Positions found in `low` are applied to `line`, so lower casing must keep every byte in its
  // place.
  auto low = text::lower(line);
  std::size_t verb = std::string::npos;
  std::size_t verb_size = 0;
  for (auto w : k_wrote) {
    auto at = low.rfind(w);
    // The last verb in the line wins, so an earlier word that looks like one does not cut the
    // author short.
    if (at != std::string::npos && (verb == std::string::npos || at > verb)) {
      verb = at;
      verb_size = w.size();
    }
  }
  std::string_view before = line.substr(0, verb);
  std::string_view after = trim(line.substr(verb + verb_size));
  // "Am 28.02.2024 um 14:20 schrieb Katrin Vogel <k@x>": the author follows the verb.
  std::string_view who = after.empty() ? before : after;
  // Searched over the whole line, since the date may stand on either side of the verb. Without a
  // year it is not kept.
  if (auto d = first_date(line, {}); d && d->year) a.date = CivilDate{d->year, d->month, d->day};
  std::string email;
  std::string_view name_part = who;
  if (auto lt = who.rfind('<'); lt != std::string_view::npos) {
    auto gt = who.find('>', lt);
    email = text::lower(trim(who.substr(lt + 1, gt == std::string_view::npos ? std::string_view::npos : gt - lt - 1)));
    name_part = who.substr(0, lt);
  } else if (auto at = who.find('@'); at != std::string_view::npos) {
    // An address without brackets extends to the nearest space or comma on either side, and what
    // stands before it is the candidate for the name.
    std::size_t s = at, e = at;
    while (s > 0 && who[s - 1] != ' ' && who[s - 1] != ',') --s;
    while (e < who.size() && who[e] != ' ' && who[e] != ',') ++e;
    email = text::lower(who.substr(s, e - s));
    name_part = who.substr(0, s);
  }
  if (email.starts_with("mailto:")) email.erase(0, 7);
  // The name is what follows the date and the time.
  std::size_t cut = 0;
  for (std::size_t i = 0; i < name_part.size(); ++i) {
    if (text::is_digit(name_part[i])) cut = i + 1;
  }
  std::string name(trim(name_part.substr(cut)));
  // Repeats because such words can follow one another: "PM CET Gary Novak" loses first "PM", then
  // "CET".
  for (bool again = true; again;) {
    again = false;
    auto lowname = text::lower(name);
    for (std::string_view lead : {",", "am ", "pm ", "a.m.", "p.m.", "uhr ", "um ", "at ", "on ", "cet ", "cest ",
                                  "pst ", "pdt ", "est ", "edt ", "utc ", "gmt ", "bst "}) {
      if (lowname.starts_with(lead)) {
        name = std::string(trim(std::string_view(name).substr(lead.size())));
        again = true;
        break;
      }
    }
  }
  name = clean_display_name(name);
  // Text this long is more likely a piece of a sentence than a name; an address found above is
  // still used.
  if (name.size() > 60) name.clear();
  if (!email.empty() && email.find('@') != std::string::npos) a.who = MailAddress{email, name};
  else if (!name.empty()) a.who = MailAddress{"", name};
  return a;
}

// ---------------------------------------------------------------- sign-offs

constexpr auto k_closings = std::to_array<std::string_view>({"best",
                                                             "thanks",
                                                             "thank you",
                                                             "regards",
                                                             "kind regards",
                                                             "best regards",
                                                             "warm regards",
                                                             "many thanks",
                                                             "cheers",
                                                             "sincerely",
                                                             "all the best",
                                                             "speak soon",
                                                             "talk soon",
                                                             "yours",
                                                             "thx",
                                                             "ta",
                                                             "br",
                                                             "with thanks",
                                                             "warmly",
                                                             "best wishes",
                                                             "rgds",
                                                             "thanks again",
                                                             "cordially",
                                                             "take care",
                                                             "yours sincerely",
                                                             "yours truly",
                                                             "kind regards and thanks",
                                                             "warm wishes",
                                                             "thanks so much",
                                                             "thank you so much",
                                                             "mit freundlichen grüßen",
                                                             "viele grüße",
                                                             "beste grüße",
                                                             "cordialement",
                                                             "saludos",
                                                             "un saludo",
                                                             "love",
                                                             "regards and thanks",
                                                             "hugs",
                                                             "many thanks again",
                                                             "greetings",
                                                             "best,",
                                                             "respectfully",
                                                             "with best regards",
                                                             "with kind regards",
                                                             "met vriendelijke groet",
                                                             "met vriendelijke groeten",
                                                             "vriendelijke groeten",
                                                             "hartelijke groet",
                                                             "groeten",
                                                             "mvg",
                                                             "med venlig hilsen",
                                                             "med vänliga hälsningar",
                                                             "cordiali saluti",
                                                             "distinti saluti",
                                                             "atentamente",
                                                             "bien à vous",
                                                             "liebe grüße",
                                                             "herzliche grüße",
                                                             "freundliche grüße",
                                                             "thanks and regards",
                                                             "thanks & regards",
                                                             "best wishes and thanks"});

}  // namespace

// Accepts a line that is a sign-off as a whole, or a sign-off with "," or "!" and one to three
// name-like words after it. signature_start relies on this being strict, since everything from
// such a line on may leave the body.
bool is_closing_line(std::string_view line) {
  auto low = text::lower(trim(line));
  while (!low.empty() && (low.back() == ',' || low.back() == '!' || low.back() == '.')) low.pop_back();
  if (text::one_of(low, k_closings)) return true;
  // "Cheers, Tom", "Thanks! Dana" — but not "Thanks! I'll send it today."
  auto trimmed = trim(line);
  for (auto c : k_closings) {
    if (low.size() > c.size() + 1 && low.starts_with(c) && (low[c.size()] == ',' || low[c.size()] == '!') &&
        low.size() < c.size() + 30) {
      auto rest = trim(trimmed.substr(std::min(trimmed.size(), c.size() + 1)));
      auto words = words_of(rest);
      bool name = !words.empty() && words.size() <= 3;
      for (auto w : words) {
        // Each word must begin with a capital or a non-ASCII letter. A final period is allowed on
        // something as short as an initial, so "Thanks, J." passes and "Thanks! Done." does not.
        auto u = static_cast<unsigned char>(w.front());
        name = name && (u >= 0x80 || std::isupper(u)) && w.find_first_of("!?'") == std::string_view::npos &&
               !(w.size() > 2 && w.back() == '.');
      }
      if (name) return true;
    }
  }
  return false;
}

namespace {

// Whether a line could open a signature: one to four capitalised name words once the text after a
// separator is cut off. "Bev Lindqvist | Account Manager" is judged by "Bev Lindqvist" alone,
// while "see you Monday" fails on its first small letter.
bool name_like_line(std::string_view line) {
  line = trim(line);
  if (line.empty() || line.size() > 100) return false;
  // "Bev Lindqvist | Account Manager": the name before a separator, however long the
  // rest ("Ana Silva | Owner | Thread & Needle Costumes | (617) 555-0134")
  for (std::string_view sep : {" | ", ", ", " - ", " \xE2\x80\x93 "}) {
    if (auto at = line.find(sep); at != std::string_view::npos) line = line.substr(0, at);
  }
  if (line.size() > 40) return false;
  auto words = words_of(line);
  if (words.empty() || words.size() > 4) return false;
  for (auto w : words) {
    auto c = static_cast<unsigned char>(w.front());
    if (c < 0x80 && !std::isupper(c)) return false;
    if (!name_word(w)) return false;
  }
  return true;
}

// Short enough for a title, a phone number or an organisation; a longer line is taken for running
// text.
bool signature_detail_line(std::string_view line) {
  line = trim(line);
  return !line.empty() && line.size() <= 80;
}

// Where the signature starts among a part's lines (lines.size() when none).
std::size_t signature_start(std::string_view raw, const std::vector<Line>& lines) {
  // Tries three signs, the most reliable first: a separator line, a sign-off near the end, then a
  // last paragraph that looks like a name with details. Lines from the returned index on become
  // the signature.
  std::size_t n = lines.size();
  for (std::size_t i = 0; i < n; ++i) {
    auto l = line_text(raw, lines[i]);
    while (!l.empty() && (l.back() == ' ' || l.back() == '\r')) l.remove_suffix(1);
    if (l == "--" || l == "\xE2\x80\x94" || l == "__") {
      // "Cheers,\nOliver\n--\nOliver Tan": the sign-off just above belongs to it
      std::size_t seen = 0;
      // Looks back over at most three lines with text, so a sign-off further up in the message is
      // not drawn in.
      for (std::size_t k = i; k-- > 0 && seen < 3;) {
        if (blank(raw, lines[k])) continue;
        ++seen;
        if (is_closing_line(line_text(raw, lines[k]))) return k;
      }
      return i;
    }
  }
  // A closing line near the end: "Best," then name, title, organisation, phone.
  std::size_t seen = 0;
  // Goes upwards from the end through at most twelve lines with text, which keeps a "Thanks,"
  // early in a long message in the body.
  for (std::size_t i = n; i-- > 0 && seen < 12;) {
    if (blank(raw, lines[i])) continue;
    ++seen;
    auto l = line_text(raw, lines[i]);
    if (is_closing_line(l)) {
      // only when what follows is short lines
      bool short_after = true;
      for (std::size_t k = i + 1; k < n; ++k) {
        if (!blank(raw, lines[k]) && !signature_detail_line(line_text(raw, lines[k]))) short_after = false;
      }
      if (short_after) return i;
    }
  }
  // Else the last paragraph when it opens with a name and holds only short lines.
  std::size_t end = n;
  while (end > 0 && blank(raw, lines[end - 1])) --end;
  std::size_t start = end;
  while (start > 0 && !blank(raw, lines[start - 1])) --start;
  if (end > start && end - start <= 7) {
    auto first = line_text(raw, lines[start]);
    bool all_short = true;
    for (std::size_t k = start; k < end; ++k) all_short = all_short && signature_detail_line(line_text(raw, lines[k]));
    auto t = trim(first);
    // "Leah Cho | Founder | Bright Pixel Studio Inc." ends in a period but is no sentence
    bool details = t.find(" | ") != std::string_view::npos;
    // A period counts as the end of a sentence only in a line longer than three characters, so
    // "Jo." can still be a name and "Yes." cannot.
    bool sentence_end =
        !t.empty() && !details && (t.back() == '?' || t.back() == '!' || (t.back() == '.' && t.size() > 3));
    // A paragraph that opens the part is never taken this way, otherwise a one-line reply such as
    // "Sounds Good" would lose its whole body.
    if (all_short && name_like_line(first) && !sentence_end && start > 0) return start;
  }
  return n;
}

// Trailing blank lines are dropped first, so the search for a signature starts at the real end.
// The remaining lines are divided at one index: each goes to the body or to the signature, none to
// both.
void add_part(std::string_view raw, std::vector<MessagePart>& out, MessagePart part, const std::vector<Line>& lines) {
  std::vector<Line> body = lines;
  while (!body.empty() && blank(raw, body.back())) body.pop_back();
  auto sig = signature_start(raw, body);
  part.signature.assign(body.begin() + static_cast<long>(sig), body.end());
  body.resize(sig);
  part.body = std::move(body);
  out.push_back(std::move(part));
}

// "> text", and "DQ> text" as some mail programs quote: the writer's initials before the mark.
bool quote_line(std::string_view line) {
  // Allows up to four blanks and then up to four capitals before the mark. A ">" further into a
  // line does not make it a quote.
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t') && i < 4) ++i;
  std::size_t initials = 0;
  while (i + initials < line.size() && initials < 4 && std::isupper(static_cast<unsigned char>(line[i + initials])))
    ++initials;
  if (initials > 0 && i + initials < line.size() && line[i + initials] == '>') return true;
  return i < line.size() && line[i] == '>';
}

// Takes a line that quote_line accepted, so a ">" is there to find. One mark and one space after
// it go: ">> text" becomes "> text", which the next level of segment() sees as a quote again. The
// range moves and the text does not, so offsets stay true to the message.
Line strip_quote(std::string_view raw, const Line& l) {
  auto s = line_text(raw, l);
  std::size_t i = s.find('>');
  Line out{l.begin + i + 1, l.end};
  if (out.begin < out.end && raw[out.begin] == ' ') ++out.begin;
  return out;
}

// The run of quoted lines from i (blank lines inside it included), stripped by one level.
std::size_t quoted_run(std::string_view raw, const std::vector<Line>& lines, std::size_t i, std::vector<Line>& out) {
  // Returns the index of the first line after the run and appends the stripped lines to `out`.
  std::size_t k = i;
  while (k < lines.size()) {
    auto l = line_text(raw, lines[k]);
    if (quote_line(l)) {
      out.push_back(strip_quote(raw, lines[k]));
      ++k;
      continue;
    }
    if (trim(l).empty()) {
      // Looks past the blank lines: they belong to the quote only if it goes on after them,
      // otherwise they are left to the caller.
      std::size_t j = k;
      while (j < lines.size() && blank(raw, lines[j])) ++j;
      if (j < lines.size() && quote_line(line_text(raw, lines[j]))) {
        for (; k < j; ++k) out.push_back(lines[k]);
        continue;
      }
    }
    break;
  }
  return k;
}

// Splits one part's lines into its own text and the messages it quotes, calling itself on each of
// those through `nest`. Forms without an end mark, a header block for instance, take all remaining
// lines. A run of ">" lines does end, so replies written between quotes gather in one own body.
void segment(std::string_view raw, const std::vector<Line>& lines, MessagePart part, std::vector<MessagePart>& out) {
  std::vector<Line> own;
  std::vector<std::pair<MessagePart, std::vector<Line>>> nested;
  std::size_t n = lines.size();
  // Kept as an index because nested calls append to `out`, and the vector may move its elements as
  // it grows.
  std::size_t own_index = out.size();
  out.emplace_back();  // the own text's slot keeps its place before what it quotes
  auto nest = [&](PartKind kind, std::optional<MailAddress> who, std::optional<CivilDate> date,
                  std::vector<MailAddress> to, std::vector<MailAddress> cc, std::vector<Line> inner) {
    MessagePart p;
    // A message forwarded inside quoted text is quoted too.
    p.kind = part.kind == PartKind::quoted ? PartKind::quoted : kind;
    p.depth = part.depth + 1;
    p.author = std::move(who);
    p.date = date;
    p.to = std::move(to);
    p.cc = std::move(cc);
    // At the limit the lines go straight to add_part, without a search for further quotes.
    if (part.depth + 1 >= k_deepest_part) {
      add_part(raw, out, std::move(p), inner);
    } else {
      segment(raw, inner, std::move(p), out);
    }
  };
  std::size_t i = 0;
  while (i < n) {
    auto line = line_text(raw, lines[i]);
    if (auto marker = marker_of(line); marker != Marker::none) {
      // Up to two blank lines may stand between the marker and the header block.
      std::size_t j = i + 1;
      while (j < n && j < i + 3 && blank(raw, lines[j])) ++j;
      if (auto block = header_block_at(raw, lines, j)) {
        std::vector<Line> rest(lines.begin() + static_cast<long>(block->end), lines.end());
        nest(marker == Marker::forwarded ? PartKind::forwarded : PartKind::quoted, block->from, block->date, block->to,
             block->cc, std::move(rest));
        i = n;
        break;
      }
      // The wording of a forward is clear enough to act on without a block; author and date then
      // stay unknown. A quoted marker without a block falls through to the checks below, so a
      // drawn line can remain part of the own text.
      if (marker == Marker::forwarded) {
        std::vector<Line> rest(lines.begin() + static_cast<long>(j), lines.end());
        nest(PartKind::forwarded, std::nullopt, std::nullopt, {}, {}, std::move(rest));
        i = n;
        break;
      }
    }
    // Outlook's reply header without a rule above it.
    std::string hname;
    std::string_view hvalue;
    if (block_header(line, &hname, &hvalue) && hname == "from" && i + 1 < n) {
      // A single "From: ..." line in ordinary text is not enough: header_block_at returns a block
      // only when a second field follows.
      if (auto block = header_block_at(raw, lines, i); block && block->end > i + 1) {
        std::vector<Line> rest(lines.begin() + static_cast<long>(block->end), lines.end());
        nest(PartKind::quoted, block->from, block->date, block->to, block->cc, std::move(rest));
        i = n;
        break;
      }
    }
    // "On <date>, <name> <address> wrote:", on one line or two.
    std::optional<Attribution> attribution;
    std::size_t after = i + 1;
    if (attribution_line(line)) {
      attribution = parse_attribution(line);
    } else if (i + 1 < n && trim(line).size() < 200 && !quote_line(line) &&
               trim(line_text(raw, lines[i + 1])).size() < 40) {
      // "On Mon, ..., Gary Novak <g@x>" and "wrote:" on the next line
      std::string both = std::string(trim(line)) + " " + std::string(trim(line_text(raw, lines[i + 1])));
      // If the next line is an attribution by itself, this one is own text and must not be
      // swallowed: "Sounds good" followed by "Tom wrote:" is left for the next round.
      if (attribution_line(both) && !attribution_line(line_text(raw, lines[i + 1]))) {
        attribution = parse_attribution(both);
        after = i + 2;
      }
    }
    if (attribution) {
      std::size_t j = after;
      while (j < n && blank(raw, lines[j])) ++j;
      std::vector<Line> inner;
      // With quote marks the quoted text ends where they do, and reading goes on after it. Without
      // them nothing shows where it ends, so the rest of the lines belong to it.
      if (j < n && quote_line(line_text(raw, lines[j]))) {
        std::size_t end = quoted_run(raw, lines, j, inner);
        nest(PartKind::quoted, attribution->who, attribution->date, {}, {}, std::move(inner));
        i = end;
        continue;
      }
      inner.assign(lines.begin() + static_cast<long>(after), lines.end());
      nest(PartKind::quoted, attribution->who, attribution->date, {}, {}, std::move(inner));
      i = n;
      break;
    }
    if (quote_line(line)) {
      std::vector<Line> inner;
      std::size_t end = quoted_run(raw, lines, i, inner);
      // Nothing names the author of a bare ">" run, so author and date stay empty.
      nest(PartKind::quoted, std::nullopt, std::nullopt, {}, {}, std::move(inner));
      i = end;
      continue;
    }
    own.push_back(lines[i]);
    ++i;
  }
  std::vector<MessagePart> slot;
  // The own lines are complete only now, and `nest` needed the kind and depth of `part` until
  // here, so it may be moved from only at this point. The result then fills the slot reserved at
  // the start.
  add_part(raw, slot, std::move(part), own);
  out[own_index] = std::move(slot.front());
}

}  // namespace

// Works in order: cut the text into lines, read the headers, then split the body. `parts` starts
// with the own text even when the body is empty, because segment() reserves that slot before
// anything else.
MessageStructure parse_structure(std::string_view raw) {
  MessageStructure m;
  // Lines, without their line ends.
  std::vector<Line> lines;
  std::size_t pos = 0;
  while (pos < raw.size()) {
    auto nl = raw.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? raw.size() : nl;
    std::size_t content_end = end;
    // The carriage return is left out of the range, so both kinds of line end give the same lines.
    // A newline at the very end adds no empty line.
    if (content_end > pos && raw[content_end - 1] == '\r') --content_end;
    lines.push_back({pos, content_end});
    pos = nl == std::string_view::npos ? raw.size() : nl + 1;
  }
  // Headers: "Name: value" lines (and their folded continuations) up to a blank line.
  std::size_t first_body_line = 0;
  {
    std::size_t k = 0;
    std::string name;
    std::string value;
    std::size_t value_start = 0;
    bool any = false;
    // Passes on a header once its continuation lines are joined, so it runs when the next header
    // starts and once more at the end.
    auto flush = [&] {
      if (!name.empty()) apply_header(m.headers, name, value, value_start);
      name.clear();
      value.clear();
    };
    for (; k < lines.size(); ++k) {
      auto line = line_text(raw, lines[k]);
      if (trim(line).empty()) break;
      // Checked before the line is read as a header, since a folded line may itself look like
      // "Name: value".
      if ((line.front() == ' ' || line.front() == '\t') && !name.empty()) {
        value += " " + std::string(trim(line));
        continue;
      }
      std::string n;
      std::string_view v;
      if (!split_header(line, &n, &v)) break;
      flush();
      name = n;
      value = std::string(v);
      // `v` points into `raw`, so the pointer distance is the value's offset in the message. An
      // empty value is placed at the end of its line.
      value_start = v.empty() ? lines[k].end : static_cast<std::size_t>(v.data() - raw.data());
      any = true;
    }
    flush();
    // Headers count only if a blank line or the end of the text closes them. For "Note: call Gary"
    // followed by "He is out today" the second line stops the loop while it still has text, so the
    // whole input is body.
    if (any && (k >= lines.size() || trim(line_text(raw, lines[k])).empty())) {
      first_body_line = k < lines.size() ? k + 1 : k;
    } else {
      // Fields were filled in while reading, so they are reset here; otherwise "Note: ..." or
      // "Subject: ..." in plain text would leave traces.
      m.headers = Headers{};
      first_body_line = 0;
    }
  }
  m.body_start = first_body_line < lines.size() ? lines[first_body_line].begin : raw.size();
  std::vector<Line> body(lines.begin() + static_cast<long>(first_body_line), lines.end());
  MessagePart own;
  own.kind = PartKind::own;
  // The own part takes its author, date and recipients from the headers; quoted parts get theirs
  // from the text that introduces them.
  if (!m.headers.from.empty()) own.author = m.headers.from.front();
  own.date = m.headers.date;
  own.to = m.headers.to;
  own.cc = m.headers.cc;
  segment(raw, body, std::move(own), m.parts);
  return m;
}

}  // namespace qz
