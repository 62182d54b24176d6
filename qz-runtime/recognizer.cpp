#include "recognizer.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace qz {

std::size_t utf16_offset(const std::string& text, std::size_t byte_offset) {
  std::size_t units = 0;
  byte_offset = std::min(byte_offset, text.size());
  for (std::size_t i = 0; i < byte_offset;) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    units += len == 4 ? 2 : 1;
    i += len;
  }
  return units;
}

namespace {

// ---------------------------------------------------------------- text basics

bool is_alpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0 || static_cast<unsigned char>(c) >= 0x80; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The typographic apostrophe (U+2019) reads as a plain one.
    if (i + 2 < s.size() + 0 && static_cast<unsigned char>(s[i]) == 0xE2 && i + 2 < s.size() &&
        static_cast<unsigned char>(s[i + 1]) == 0x80 && static_cast<unsigned char>(s[i + 2]) == 0x99) {
      out.push_back('\'');
      i += 2;
      continue;
    }
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(s[i]))));
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string capitalise(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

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

struct Token {
  std::size_t start;  // byte offsets into the text that was tokenised
  std::size_t end;
  std::string low;
  bool capital = false;  // written with an upper-case first letter
};

// Byte length of the word character at s[i] (ASCII letters and digits, and letters
// beyond ASCII), or 0. Currency signs, typographic quotes and dashes are not letters.
std::size_t word_char(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return std::isalnum(c) ? 1 : 0;
  std::size_t len = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  if (i + len > s.size() || len == 1) return 0;
  char32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  if (cp < 0xC0 || cp == 0xD7 || cp == 0xF7) return 0;          // Latin-1 signs (£, ©, «, ...)
  if (cp >= 0x2000 && cp <= 0x2BFF) return 0;                    // punctuation, currency, symbols
  if (cp >= 0x3000 && cp <= 0x303F) return 0;
  return len;
}

// Words and numbers, keeping "cut-over", "I'll", "148,000", "2.4" and "06:00" whole.
std::vector<Token> tokenize(std::string_view s, std::size_t base = 0) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t n = word_char(s, i);
    if (n == 0) {
      ++i;
      continue;
    }
    std::size_t start = i;
    std::size_t last_len = n;
    i += n;
    while (i < s.size()) {
      if (std::size_t m = word_char(s, i)) {
        i += m;
        last_len = m;
        continue;
      }
      std::size_t len = 0;
      if (s[i] == '-' || is_apostrophe_at(s, i, &len)) {
        std::size_t step = s[i] == '-' ? 1 : len;
        if (i + step < s.size() && word_char(s, i + step)) {
          i += step;
          continue;
        }
      }
      if ((s[i] == '.' || s[i] == ',' || s[i] == ':') && last_len == 1 && is_digit(s[i - 1]) && i + 1 < s.size() &&
          is_digit(s[i + 1])) {
        ++i;
        continue;
      }
      break;
    }
    tokens.push_back({base + start, base + i, lower(s.substr(start, i - start)),
                      std::isupper(static_cast<unsigned char>(s[start])) != 0});
  }
  return tokens;
}

template <std::size_t N>
bool one_of(std::string_view word, const std::array<std::string_view, N>& set) {
  return std::find(set.begin(), set.end(), word) != set.end();
}

// ---------------------------------------------------------------- dates

constexpr std::array<std::string_view, 12> k_months = {"january", "february", "march",     "april",   "may",      "june",
                                                       "july",    "august",   "september", "october", "november", "december"};
constexpr std::array<std::string_view, 12> k_month_names = {"January", "February", "March",     "April",   "May",      "June",
                                                            "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<std::string_view, 7> k_weekdays = {"monday", "tuesday", "wednesday", "thursday",
                                                        "friday", "saturday", "sunday"};

int month_of(const Token& t) {
  // "may" is a month only when written "May".
  if (t.low == "may" && !t.capital) return 0;
  std::string_view w = t.low;
  for (std::size_t m = 0; m < k_months.size(); ++m) {
    if (w == k_months[m]) return static_cast<int>(m) + 1;
    if (w.size() >= 3 && w.size() < k_months[m].size() && k_months[m].substr(0, w.size()) == w &&
        (w.size() == 3 || w == "sept"))
      return static_cast<int>(m) + 1;
  }
  return 0;
}

bool is_weekday(std::string_view w) {
  for (auto d : k_weekdays) {
    if (w == d || (w.size() == 3 && d.substr(0, 3) == w)) return true;
  }
  return false;
}

// "10", "10th", "1st" → the day number, else 0.
int day_of(std::string_view w) {
  std::size_t i = 0;
  int n = 0;
  while (i < w.size() && is_digit(w[i]) && i < 2) n = n * 10 + (w[i++] - '0');
  if (i == 0) return 0;
  auto rest = w.substr(i);
  if (!rest.empty() && rest != "st" && rest != "nd" && rest != "rd" && rest != "th") return 0;
  return n >= 1 && n <= 31 ? n : 0;
}

int year_of(std::string_view w) {
  if (w.size() != 4 || !std::all_of(w.begin(), w.end(), is_digit)) return 0;
  int y = std::stoi(std::string(w));
  return y >= 1990 && y <= 2100 ? y : 0;
}

struct DateMatch {
  DateValue value;
  std::size_t first;  // token indices, inclusive
  std::size_t last;
};

std::optional<DateMatch> date_at(const std::vector<Token>& t, std::size_t i) {
  const auto& w = t[i].low;
  // ISO form.
  if (w.size() == 10 && w[4] == '-' && w[7] == '-') {
    int y = year_of(w.substr(0, 4));
    int m = std::atoi(w.substr(5, 2).c_str());
    int d = std::atoi(w.substr(8, 2).c_str());
    if (y && m >= 1 && m <= 12 && d >= 1 && d <= 31) return DateMatch{{y, m, d}, i, i};
  }
  std::size_t first = i;
  std::size_t j = i;
  if (is_weekday(w) && j + 1 < t.size()) ++j;
  // day month [year]
  if (int d = day_of(t[j].low); d && j + 1 < t.size()) {
    std::size_t k = j + 1;
    if (t[k].low == "of" && k + 1 < t.size()) ++k;
    if (int m = month_of(t[k])) {
      int y = k + 1 < t.size() ? year_of(t[k + 1].low) : 0;
      return DateMatch{{y, m, d}, first, y ? k + 1 : k};
    }
  }
  // month day [year]
  if (int m = month_of(t[j]); m && j + 1 < t.size()) {
    if (int d = day_of(t[j + 1].low)) {
      int y = j + 2 < t.size() ? year_of(t[j + 2].low) : 0;
      return DateMatch{{y, m, d}, first, y ? j + 2 : j + 1};
    }
  }
  return std::nullopt;
}

std::vector<DateMatch> find_dates(const std::vector<Token>& t) {
  std::vector<DateMatch> out;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (auto m = date_at(t, i)) {
      out.push_back(*m);
      i = m->last;
    }
  }
  return out;
}

}  // namespace

std::string DateValue::normalised() const {
  char buf[16];
  if (year) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
  } else {
    std::snprintf(buf, sizeof buf, "--%02d-%02d", month, day);
  }
  return buf;
}

std::string DateValue::display() const {
  std::string s = std::to_string(day) + " " + std::string(k_month_names[static_cast<std::size_t>(month - 1)]);
  if (year) s += " " + std::to_string(year);
  return s;
}

std::optional<DateValue> find_date(std::string_view text) {
  auto tokens = tokenize(text);
  auto dates = find_dates(tokens);
  if (dates.empty()) return std::nullopt;
  return dates.front().value;
}

bool same_value(std::string_view a, std::string_view b) {
  if (a == b) return true;
  auto month_day = [](std::string_view v) -> std::string_view {
    if (v.size() == 7 && v.substr(0, 2) == "--") return v.substr(2);
    if (v.size() == 10 && v[4] == '-' && v[7] == '-') return v.substr(5);
    return {};
  };
  auto ma = month_day(a);
  auto mb = month_day(b);
  bool one_without_year = (a.size() == 7) != (b.size() == 7);
  return !ma.empty() && one_without_year && ma == mb;
}

namespace {

// ---------------------------------------------------------------- promises

constexpr auto k_not_promises = std::to_array<std::string_view>({
    "not", "never", "need", "needs", "want", "see", "miss", "probably", "maybe", "perhaps",
    "hopefully", "likely", "lose", "wait", "let", "also-not"});
constexpr auto k_away = std::to_array<std::string_view>({"travelling", "traveling", "going", "working", "flying",
                                                     "staying", "sitting", "joining", "attending", "leaving"});
constexpr auto k_moments = std::to_array<std::string_view>({"eod", "cob", "eow", "noon", "tonight", "tomorrow", "today",
                                                      "midday", "lunchtime"});
constexpr auto k_events = std::to_array<std::string_view>({
    "meeting", "call",   "review",  "cut-over", "cutover",  "launch", "deadline", "workshop",
    "demo",    "offsite", "holidays", "holiday", "weekend", "board",  "standup",  "stand-up",
    "kickoff", "kick-off", "go-live", "audit",   "release", "presentation"});

// The deadline phrase that starts at token i, as [first, last] token indices.
std::optional<std::pair<std::size_t, std::size_t>> deadline_at(const std::vector<Token>& t, std::size_t i) {
  const auto& w = t[i].low;
  auto at = [&](std::size_t k) -> std::string_view { return k < t.size() ? std::string_view(t[k].low) : ""; };
  auto extend_moment = [&](std::size_t k) {
    // "EOD Thursday", "EOD tomorrow", "Friday morning"
    if (is_weekday(at(k + 1)) || at(k + 1) == "tomorrow" || at(k + 1) == "today" || at(k + 1) == "morning" ||
        at(k + 1) == "afternoon" || at(k + 1) == "evening")
      return k + 1;
    return k;
  };
  if (w == "by" || w == "before" || w == "until" || w == "on" || w == "ahead") {
    std::size_t k = i + 1;
    if (w == "ahead" && at(k) == "of") ++k;
    if (k >= t.size()) return std::nullopt;
    if (auto d = date_at(t, k)) return std::pair{i, d->last};
    if (is_weekday(at(k))) return std::pair{i, extend_moment(k)};
    if (w == "on") return std::nullopt;
    if (one_of(at(k), k_moments)) return std::pair{i, extend_moment(k)};
    if (at(k) == "end" || (at(k) == "the" && at(k + 1) == "end")) {
      std::size_t e = at(k) == "the" ? k + 1 : k;
      if (at(e + 1) == "of") {
        std::size_t x = e + 2;
        if (at(x) == "the" || at(x) == "this" || at(x) == "next") ++x;
        if (x < t.size()) return std::pair{i, x};
      }
      return std::nullopt;
    }
    if (at(k) == "close" && at(k + 1) == "of" && at(k + 2) == "business") return std::pair{i, k + 2};
    if (at(k) == "next" || at(k) == "this") {
      if (at(k + 1) == "week" || at(k + 1) == "month" || is_weekday(at(k + 1))) return std::pair{i, k + 1};
      return std::nullopt;
    }
    if (at(k) == "the" || at(k) == "our" || at(k) == "your" || at(k) == "their") {
      for (std::size_t x = k + 1; x < t.size() && x <= k + 3; ++x) {
        if (one_of(at(x), k_events)) {
          // "the board meeting": take the longest run of event words
          std::size_t last = x;
          while (last + 1 < t.size() && last + 1 <= k + 3 && one_of(at(last + 1), k_events)) ++last;
          return std::pair{i, last};
        }
      }
    }
    if (w == "before" && one_of(at(k), k_events)) return std::pair{i, k};
    return std::nullopt;
  }
  if (w == "within" && i + 2 < t.size() && (is_digit(at(i + 1).front()) || at(i + 1) == "a" || at(i + 1) == "an" ||
                                             at(i + 1) == "one" || at(i + 1) == "two" || at(i + 1) == "24")) {
    std::size_t k = i + 2;
    if (at(k) == "business" || at(k) == "working") ++k;
    auto unit = at(k);
    if (unit == "hours" || unit == "hour" || unit == "days" || unit == "day" || unit == "weeks" || unit == "week")
      return std::pair{i, k};
    return std::nullopt;
  }
  if (w == "tomorrow" || w == "today" || w == "tonight" || w == "eod" || w == "cob") return std::pair{i, extend_moment(i)};
  if ((w == "this" || w == "next" || w == "later") &&
      (at(i + 1) == "week" || at(i + 1) == "afternoon" || at(i + 1) == "morning" || at(i + 1) == "today"))
    return std::pair{i, i + 1};
  if (w == "end" && at(i + 1) == "of" && (at(i + 2) == "day" || at(i + 2) == "week" || at(i + 2) == "month"))
    return std::pair{i, i + 2};
  if (w == "first" && at(i + 1) == "thing") return std::pair{i, (at(i + 2) == "tomorrow" ? i + 2 : i + 1)};
  return std::nullopt;
}

// Index of the first token of the promise's verb, when tokens[i...] open a promise.
std::optional<std::size_t> promise_at(const std::vector<Token>& t, std::size_t i) {
  auto at = [&](std::size_t k) -> std::string_view { return k < t.size() ? std::string_view(t[k].low) : ""; };
  const auto w = at(i);
  std::size_t verb = 0;
  if (w == "i'll" || w == "we'll") {
    verb = i + 1;
  } else if ((w == "i" || w == "we") && (at(i + 1) == "will" || at(i + 1) == "shall")) {
    verb = i + 2;
  } else if ((w == "i'm" || w == "we're") && at(i + 1) == "going" && at(i + 2) == "to") {
    verb = i + 3;
  } else if (((w == "i" && at(i + 1) == "am") || (w == "we" && at(i + 1) == "are")) && at(i + 2) == "going" &&
             at(i + 3) == "to") {
    verb = i + 4;
  } else if ((w == "i" || w == "we") && (at(i + 1) == "promise" || at(i + 1) == "commit") && at(i + 2) == "to") {
    verb = i + 3;
  } else {
    return std::nullopt;
  }
  const auto v = at(verb);
  if (v.empty() || one_of(v, k_not_promises)) return std::nullopt;
  if (v == "have" && at(verb + 1) == "to") return std::nullopt;
  if (v == "be") {
    auto next = at(verb + 1);
    if (next.size() < 5 || next.substr(next.size() - 3) != "ing" || one_of(next, k_away)) return std::nullopt;
  }
  if (v == "get" && at(verb + 1) == "back" && at(verb + 2) == "to" && at(verb + 3) == "you") return verb;
  return verb;
}

struct PromiseMatch {
  std::size_t pronoun;
  std::optional<std::pair<std::size_t, std::size_t>> due;
};

std::optional<PromiseMatch> promise_in(std::string_view sentence, const std::vector<Token>& t) {
  auto body = trim(sentence);
  if (!body.empty() && body.back() == '?') return std::nullopt;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (!promise_at(t, i)) continue;
    PromiseMatch m{i, std::nullopt};
    for (std::size_t k = i + 1; k < t.size(); ++k) {
      if (auto d = deadline_at(t, k)) {
        m.due = d;
        break;
      }
    }
    return m;
  }
  return std::nullopt;
}

std::string_view trim_end_punct(std::string_view s) {
  s = trim(s);
  while (!s.empty() && (s.back() == '.' || s.back() == '!' || s.back() == ',' || s.back() == ';')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<Promise> find_promise(std::string_view sentence) {
  auto tokens = tokenize(sentence);
  auto m = promise_in(sentence, tokens);
  if (!m) return std::nullopt;
  Promise p;
  p.what = std::string(trim_end_punct(sentence.substr(tokens[m->pronoun].start)));
  if (m->due) p.due = std::string(sentence.substr(tokens[m->due->first].start, tokens[m->due->second].end - tokens[m->due->first].start));
  return p;
}

namespace {

// ---------------------------------------------------------------- sign-offs

constexpr auto k_closings = std::to_array<std::string_view>({
    "best",         "thanks",       "thank you",   "regards",      "kind regards", "best regards",
    "warm regards", "many thanks",  "cheers",      "sincerely",    "all the best", "speak soon",
    "talk soon",    "yours",        "thx",         "ta",           "br",           "with thanks",
    "warmly",       "best wishes",  "rgds",        "thanks again", "cordially",    "take care"});
constexpr auto k_particles = std::to_array<std::string_view>({"van", "von", "de", "da", "del", "der",
                                                          "di",  "le",  "la", "al", "bin", "du"});
constexpr auto k_not_names = std::to_array<std::string_view>({"team", "hi", "hello", "dear", "sent", "confidential",
                                                          "thanks", "regards", "best", "cheers", "hey", "all"});

bool name_like(std::string_view line) {
  line = trim(line);
  if (line.empty() || line.size() > 40) return false;
  auto words = tokenize(line);
  if (words.empty() || words.size() > 4) return false;
  std::size_t covered = 0;
  for (const auto& w : words) {
    covered += w.end - w.start;
    auto text = line.substr(w.start, w.end - w.start);
    if (std::any_of(text.begin(), text.end(), is_digit)) return false;
    if (one_of(w.low, k_particles)) continue;
    if (one_of(w.low, k_not_names)) return false;
    auto c = static_cast<unsigned char>(text.front());
    if (c < 0x80 && !std::isupper(c)) return false;
  }
  // Only letters, spaces and the odd period ("J. Smith").
  for (char c : line) {
    if (!(is_alpha(c) || c == ' ' || c == '.' || c == '-' || c == '\'')) return false;
  }
  return covered > 0;
}

std::vector<std::string> local_parts(std::string_view email) {
  std::vector<std::string> parts;
  auto local = email.substr(0, email.find('@'));
  std::string cur;
  for (char c : local) {
    if (c == '.' || c == '_' || c == '-' || c == '+') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

bool name_matches_address(std::string_view name, std::string_view email) {
  auto parts = local_parts(email);
  if (parts.empty()) return false;
  std::string local = lower(email.substr(0, email.find('@')));
  // "cd@..." or "c.d@..." for Cal Dunn
  std::string initials;
  std::string joined;
  for (const auto& w : tokenize(name)) initials.push_back(w.low.front());
  for (const auto& p : parts) joined += p;
  if (initials.size() >= 2 && joined == initials) return true;
  for (const auto& w : tokenize(name)) {
    if (w.low.size() < 2) continue;
    if (std::find(parts.begin(), parts.end(), w.low) != parts.end()) return true;
    if (local.find(w.low) != std::string::npos) return true;
  }
  return false;
}

std::string closing_stripped(std::string_view line) {
  line = trim(line);
  while (!line.empty() && (line.front() == '-' || line.front() == '~' || static_cast<unsigned char>(line.front()) == 0xE2)) {
    // "-- ", "— ", "– " markers before a name
    if (static_cast<unsigned char>(line.front()) == 0xE2) {
      if (line.size() >= 3) line.remove_prefix(3);
      else break;
    } else {
      line.remove_prefix(1);
    }
    line = trim(line);
  }
  auto low = lower(line);
  for (auto c : k_closings) {
    if (low.size() > c.size() + 1 && low.substr(0, c.size()) == c && (low[c.size()] == ',' || low[c.size()] == '!')) {
      return std::string(trim(line.substr(c.size() + 1)));
    }
  }
  return std::string(line);
}

bool is_closing(std::string_view line) {
  auto low = lower(trim(line));
  while (!low.empty() && (low.back() == ',' || low.back() == '!' || low.back() == '.')) low.pop_back();
  return one_of(low, k_closings);
}

bool role_like(std::string_view line) {
  line = trim(line);
  if (line.empty() || line.size() > 80) return false;
  if (line.find('@') != std::string_view::npos || line.find("http") != std::string_view::npos) return false;
  if (is_digit(line.front()) || line.front() == '+' || line.front() == '(') return false;
  if (is_closing(line)) return false;
  return true;
}

}  // namespace

std::optional<Signature> find_signature(std::string_view body, std::string_view sender_email) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos <= body.size()) {
    auto nl = body.find('\n', pos);
    auto line = trim(body.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
    if (!line.empty()) lines.push_back(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  std::size_t from = lines.size() > 7 ? lines.size() - 7 : 0;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (is_closing(lines[i])) continue;
    std::string candidate = closing_stripped(lines[i]);
    std::string rest_of_line;
    if (auto comma = candidate.find(','); comma != std::string::npos) {
      rest_of_line = std::string(trim(std::string_view(candidate).substr(comma + 1)));
      candidate = std::string(trim(std::string_view(candidate).substr(0, comma)));
    }
    if (!name_like(candidate) || !name_matches_address(candidate, sender_email)) continue;
    Signature sig;
    sig.name = candidate;
    auto parts = local_parts(sender_email);
    if (tokenize(candidate).size() == 1 && parts.size() >= 2 && lower(candidate) == parts.front() &&
        std::all_of(parts.begin(), parts.end(), [](const std::string& p) {
          return p.size() >= 2 && std::all_of(p.begin(), p.end(), is_alpha);
        })) {
      sig.name.clear();
      for (const auto& p : parts) sig.name += (sig.name.empty() ? "" : " ") + capitalise(p);
    }
    std::vector<std::string> after;
    if (!rest_of_line.empty()) after.push_back(rest_of_line);
    for (std::size_t k = i + 1; k < lines.size() && after.size() < 2; ++k) {
      if (!role_like(lines[k])) break;
      after.emplace_back(lines[k]);
    }
    if (!after.empty()) {
      const auto& first = after.front();
      if (auto comma = first.find(','); comma != std::string::npos) {
        sig.role = std::string(trim(std::string_view(first).substr(0, comma)));
        sig.org = std::string(trim(std::string_view(first).substr(comma + 1)));
      } else {
        sig.role = first;
        if (after.size() > 1) sig.org = after[1];
      }
    }
    return sig;
  }
  return std::nullopt;
}

namespace {

// ---------------------------------------------------------------- messages

struct Address {
  std::string email;
  std::string name;
};

struct Message {
  const Artifact* artifact = nullptr;
  Address from;
  std::vector<Address> to;
  std::vector<Address> cc;
  std::size_t subject_start = 0;
  std::size_t subject_end = 0;
  std::size_t body_start = 0;
  std::vector<std::pair<std::size_t, std::size_t>> sentences;  // byte ranges in raw
};

std::vector<Address> parse_addresses(std::string_view value) {
  std::vector<Address> out;
  std::string piece;
  bool quoted = false;
  int angle = 0;
  auto flush = [&] {
    std::string_view p = trim(piece);
    Address a;
    if (auto lt = p.find('<'); lt != std::string_view::npos) {
      auto gt = p.find('>', lt);
      a.email = lower(trim(p.substr(lt + 1, gt == std::string_view::npos ? std::string_view::npos : gt - lt - 1)));
      std::string name(trim(p.substr(0, lt)));
      name.erase(std::remove(name.begin(), name.end(), '"'), name.end());
      a.name = std::string(trim(name));
    } else {
      a.email = lower(p);
    }
    if (a.email.find('@') != std::string::npos && a.email.find(' ') == std::string::npos) out.push_back(a);
    piece.clear();
  };
  for (char c : value) {
    if (c == '"') quoted = !quoted;
    if (c == '<') ++angle;
    if (c == '>') --angle;
    if ((c == ',' || c == ';') && !quoted && angle <= 0) {
      flush();
      continue;
    }
    piece.push_back(c);
  }
  flush();
  return out;
}

bool header_line(std::string_view line, std::string_view name, std::string_view* value) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  if (lower(line.substr(0, name.size())) != lower(name)) return false;
  *value = trim(line.substr(name.size() + 1));
  return true;
}

constexpr auto k_abbreviations = std::to_array<std::string_view>({"e.g", "i.e", "mr", "ms", "mrs", "dr",  "vs",
                                                              "etc", "approx", "no", "inc", "ltd", "st"});

void split_sentences(const std::string& raw, std::size_t begin, std::vector<std::pair<std::size_t, std::size_t>>& out) {
  std::size_t start = begin;
  auto push = [&](std::size_t end) {
    std::string_view s(raw.data() + start, end - start);
    auto lead = s.size() - trim(s).size();
    std::size_t skip = 0;
    while (skip < s.size() && is_space(s[skip])) ++skip;
    std::string_view t = trim(s);
    (void)lead;
    if (!t.empty()) out.emplace_back(start + skip, start + skip + t.size());
    start = end;
  };
  for (std::size_t i = begin; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '\n') {
      // A blank line ends a paragraph; a line ending in ":" or a bullet line ends a sentence.
      std::size_t j = i + 1;
      while (j < raw.size() && (raw[j] == ' ' || raw[j] == '\t' || raw[j] == '\r')) ++j;
      bool blank = j < raw.size() && raw[j] == '\n';
      bool bullet = j < raw.size() && (raw[j] == '-' || raw[j] == '*');
      std::size_t k = i;
      while (k > start && is_space(raw[k - 1])) --k;
      bool colon = k > start && raw[k - 1] == ':';
      if (blank || bullet || colon || j >= raw.size()) push(i);
      continue;
    }
    if (c == '.' || c == '!' || c == '?') {
      std::size_t j = i + 1;
      while (j < raw.size() && (raw[j] == '.' || raw[j] == '!' || raw[j] == '?' || raw[j] == '"' || raw[j] == ')')) ++j;
      if (j < raw.size() && !is_space(raw[j])) continue;
      if (c == '.') {
        std::size_t w = i;
        while (w > start && (is_alpha(raw[w - 1]) || raw[w - 1] == '.')) --w;
        std::string word = lower(std::string_view(raw).substr(w, i - w));
        if (one_of(word, k_abbreviations) || (word.size() == 1 && std::isupper(static_cast<unsigned char>(raw[w]))))
          continue;
      }
      push(j);
      i = j - 1;
    }
  }
  if (start < raw.size()) push(raw.size());
}

Message parse_message(const Artifact& a) {
  Message m;
  m.artifact = &a;
  const std::string& raw = a.raw;
  std::size_t pos = 0;
  bool any_header = false;
  while (pos < raw.size()) {
    auto nl = raw.find('\n', pos);
    std::string_view line(raw.data() + pos, (nl == std::string::npos ? raw.size() : nl) - pos);
    if (trim(line).empty()) {
      if (any_header) pos = nl == std::string::npos ? raw.size() : nl + 1;
      break;
    }
    std::string_view value;
    if (header_line(line, "From", &value)) {
      auto list = parse_addresses(value);
      if (!list.empty()) m.from = list.front();
    } else if (header_line(line, "To", &value)) {
      m.to = parse_addresses(value);
    } else if (header_line(line, "Cc", &value)) {
      m.cc = parse_addresses(value);
    } else if (header_line(line, "Subject", &value)) {
      m.subject_start = static_cast<std::size_t>(value.data() - raw.data());
      m.subject_end = m.subject_start + value.size();
    } else if (!header_line(line, "Date", &value)) {
      if (!any_header) pos = 0;
      break;
    }
    any_header = true;
    pos = nl == std::string::npos ? raw.size() : nl + 1;
  }
  m.body_start = any_header ? pos : 0;
  split_sentences(raw, m.body_start, m.sentences);
  return m;
}

constexpr auto k_role_accounts = std::to_array<std::string_view>({
    "info",     "team",      "support",    "noreply",  "no-reply", "donotreply", "do-not-reply", "admin",
    "billing",  "sales",     "hello",      "contact",  "office",   "accounts",   "notifications", "alerts",
    "newsletter", "marketing", "help",     "service",  "it",       "hr",         "jobs",         "careers",
    "press",    "finance",   "legal",      "ops",      "devops",   "calendar",   "mailer-daemon", "postmaster",
    "invoices", "helpdesk",  "servicedesk", "security", "reception", "enquiries", "orders",       "procurement"});
constexpr auto k_free_mail = std::to_array<std::string_view>({"gmail.com",   "googlemail.com", "outlook.com", "hotmail.com",
                                                          "yahoo.com",   "icloud.com",     "proton.me",   "protonmail.com",
                                                          "live.com",    "aol.com"});

bool role_account(std::string_view email) {
  auto local = lower(email.substr(0, email.find('@')));
  return one_of(local, k_role_accounts);
}

std::string domain_of(std::string_view email) {
  auto at = email.find('@');
  return at == std::string_view::npos ? std::string() : lower(email.substr(at + 1));
}

std::string name_from_address(std::string_view email) {
  auto parts = local_parts(email);
  if (parts.size() < 2 || parts.size() > 3) return std::string(email);
  std::string name;
  for (const auto& p : parts) {
    if (p.size() < 2 || !std::all_of(p.begin(), p.end(), is_alpha)) return std::string(email);
    name += (name.empty() ? "" : " ") + capitalise(p);
  }
  return name;
}

std::string name_from_domain(std::string_view domain) {
  // "mail.northgate-mutual.test" → "Northgate Mutual"
  std::vector<std::string> labels;
  std::string cur;
  for (char c : domain) {
    if (c == '.') {
      labels.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  labels.push_back(cur);
  std::string main = labels.size() >= 2 ? labels[labels.size() - 2] : labels.front();
  if (labels.size() >= 3 && (main == "co" || main == "com" || main == "org" || main == "ac")) main = labels[labels.size() - 3];
  std::string name;
  std::string word;
  for (char c : main + "-") {
    if (c == '-' || c == '_') {
      if (!word.empty()) name += (name.empty() ? "" : " ") + capitalise(word);
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  return name;
}

std::vector<std::string> emails_in(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
    std::size_t s = at;
    while (s > 0 && (is_alnum(text[s - 1]) || text[s - 1] == '.' || text[s - 1] == '_' || text[s - 1] == '-' || text[s - 1] == '+')) --s;
    std::size_t e = at + 1;
    while (e < text.size() && (is_alnum(text[e]) || text[e] == '.' || text[e] == '-')) ++e;
    while (e > at + 1 && text[e - 1] == '.') --e;
    auto candidate = text.substr(s, e - s);
    if (s < at && candidate.find('.', at - s) != std::string_view::npos) out.push_back(lower(candidate));
  }
  return out;
}

// ---------------------------------------------------------------- topics

constexpr auto k_heads = std::to_array<std::string_view>({
    "migration",  "review",     "renewal",   "integration", "rollout",   "roll-out",      "launch",     "upgrade",
    "audit",      "programme",  "program",   "project",     "onboarding", "deployment",   "redesign",   "implementation",
    "pilot",      "refresh",    "rebrand",   "consolidation", "certification", "assessment", "transition", "replacement",
    "expansion",  "negotiation", "tender",   "overhaul",    "initiative", "rewrite"});
constexpr auto k_stop_modifiers = std::to_array<std::string_view>({
    "the",      "a",        "an",       "our",      "your",     "their",   "his",      "her",       "its",
    "my",       "this",     "that",     "these",    "those",    "new",     "next",     "final",     "first",
    "last",     "full",     "whole",    "entire",   "any",      "each",    "every",    "same",      "initial",
    "current",  "upcoming", "planned",  "proposed", "big",      "small",   "quick",    "short",     "long",
    "overall",  "main",     "second",   "third",    "of",       "for",     "to",       "and",       "or",
    "in",       "on",       "at",       "with",     "by",       "from",    "about",    "after",     "before",
    "during",   "is",       "was",      "be",       "pending",  "ongoing", "successful", "detailed", "further",
    "another",  "other",    "more",     "some",     "no",       "one",     "it",       "under",     "whose",
    "what",     "which",    "whether",  "if",       "as",       "so",      "but",      "not",       "ready"});

struct TopicHit {
  std::size_t artifact;  // index
  std::size_t sentence;  // index into the message's sentences, npos for the subject
  std::size_t byte;      // where the phrase starts
  std::string key;
  std::string modifier;  // as written
  bool proper;           // modifier capitalised inside a sentence
};

void topics_in(const std::string& raw, std::size_t begin, std::size_t end, std::size_t artifact, std::size_t sentence,
               std::vector<TopicHit>& out) {
  auto t = tokenize(std::string_view(raw).substr(begin, end - begin), begin);
  for (std::size_t i = 1; i < t.size(); ++i) {
    if (!one_of(t[i].low, k_heads)) continue;
    const auto& mod = t[i - 1];
    if (mod.low.size() < 3 || one_of(mod.low, k_stop_modifiers)) continue;
    if (!std::all_of(mod.low.begin(), mod.low.end(), [](char c) { return is_alpha(c) || c == '-'; })) continue;
    // The two words must be next to each other: only spaces between them.
    std::string_view gap(raw.data() + mod.end, t[i].start - mod.end);
    if (gap.empty() || !std::all_of(gap.begin(), gap.end(), [](char c) { return c == ' '; })) continue;
    std::string written = raw.substr(mod.start, mod.end - mod.start);
    bool proper = i - 1 > 0 && std::isupper(static_cast<unsigned char>(written.front()));
    out.push_back({artifact, sentence, mod.start, mod.low + " " + t[i].low, written, proper});
  }
}

// ---------------------------------------------------------------- facts

struct Keyword {
  std::string_view word;
  std::string_view attribute;
};

constexpr std::array<Keyword, 44> k_date_keywords = {{
    {"cut-over", "cut-over date"},  {"cutover", "cut-over date"},  {"go-live", "go-live date"},
    {"launch", "launch date"},      {"launches", "launch date"},   {"launching", "launch date"},
    {"launched", "launch date"},    {"deadline", "deadline"},      {"due", "due date"},
    {"expires", "end date"},        {"expiry", "end date"},        {"expire", "end date"},
    {"lapses", "end date"},         {"ends", "end date"},          {"starts", "start date"},
    {"kick-off", "start date"},     {"kickoff", "start date"},     {"begins", "start date"},
    {"release", "release date"},    {"released", "release date"},  {"releases", "release date"},
    {"releasing", "release date"},  {"delivery", "delivery date"}, {"deliver", "delivery date"},
    {"delivered", "delivery date"}, {"sign-off", "sign-off date"}, {"signoff", "sign-off date"},
    {"renewal", "renewal date"},    {"renews", "renewal date"},    {"freeze", "freeze date"},
    {"live", "go-live date"},       {"ship", "ship date"},         {"ships", "ship date"},
    {"shipping", "ship date"},      {"migrate", "cut-over date"},  {"switchover", "cut-over date"},
    {"handover", "handover date"},  {"hand-over", "handover date"}, {"completion", "completion date"},
    {"complete", "completion date"}, {"completed", "completion date"}, {"start", "start date"},
    {"end", "end date"},            {"expiring", "end date"},
}};
constexpr std::array<Keyword, 14> k_money_keywords = {{
    {"budget", "budget"},   {"price", "price"},       {"priced", "price"},    {"pricing", "price"},
    {"cost", "cost"},       {"costs", "cost"},        {"fee", "fee"},         {"fees", "fee"},
    {"quote", "price"},     {"quoted", "price"},      {"discount", "discount"}, {"penalty", "penalty"},
    {"renewal", "price"},   {"invoice", "invoice amount"},
}};

struct ValueMatch {
  std::string attribute_hint;  // for quantities: the "<x> limit" phrase
  std::string value;
  std::string display;
  std::size_t first;  // token indices
  std::size_t last;
  bool money;
  bool date;
};

std::optional<std::string> currency_before(const std::string& raw, std::size_t pos, std::size_t* start) {
  auto ends_with = [&](std::string_view sym) {
    return pos >= sym.size() && std::string_view(raw).substr(pos - sym.size(), sym.size()) == sym;
  };
  if (ends_with("\xC2\xA3")) {
    *start = pos - 2;
    return "GBP";
  }
  if (ends_with("\xE2\x82\xAC")) {
    *start = pos - 3;
    return "EUR";
  }
  if (ends_with("$")) {
    *start = pos - 1;
    return "USD";
  }
  return std::nullopt;
}

std::vector<ValueMatch> values_in(const std::string& raw, const std::vector<Token>& t) {
  std::vector<ValueMatch> out;
  for (const auto& d : find_dates(t)) {
    out.push_back({"", d.value.normalised(), d.value.display(), d.first, d.last, false, true});
  }
  for (std::size_t i = 0; i < t.size(); ++i) {
    const auto& w = t[i].low;
    if (!is_digit(w.front())) continue;
    std::size_t cur_start = 0;
    auto currency = currency_before(raw, t[i].start, &cur_start);
    std::size_t first = i;
    if (!currency && i > 0 && (t[i - 1].low == "gbp" || t[i - 1].low == "usd" || t[i - 1].low == "eur")) {
      std::string c = t[i - 1].low;
      for (auto& ch : c) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      currency = c;
      first = i - 1;
    }
    if (currency) {
      std::string digits;
      std::string number = w;
      double multiplier = 1;
      if (!number.empty() && (number.back() == 'k' || number.back() == 'm')) {
        multiplier = number.back() == 'k' ? 1e3 : 1e6;
        number.pop_back();
      }
      for (char c : number) {
        if (is_digit(c) || c == '.') digits.push_back(c);
        else if (c != ',') digits.clear(), digits = "x";
      }
      if (digits.empty() || digits == "x") continue;
      std::size_t last = i;
      if (i + 1 < t.size() && (t[i + 1].low == "thousand" || t[i + 1].low == "million")) {
        multiplier = t[i + 1].low == "thousand" ? 1e3 : 1e6;
        last = i + 1;
      }
      double amount = std::strtod(digits.c_str(), nullptr) * multiplier;
      std::string value = *currency + " " + std::to_string(static_cast<long long>(amount + 0.5));
      std::string suffix;
      if (last + 2 < t.size() && (t[last + 1].low == "per" || t[last + 1].low == "a") &&
          (t[last + 2].low == "year" || t[last + 2].low == "month" || t[last + 2].low == "annum")) {
        suffix = " per " + (t[last + 2].low == "annum" ? std::string("year") : t[last + 2].low);
        last += 2;
      }
      std::size_t disp_start = first == i ? cur_start : t[first].start;
      out.push_back({"", value + suffix, raw.substr(disp_start, t[last].end - disp_start), first, last, true, false});
      continue;
    }
    // Quantities tied to a limit: "500 messages per second".
    std::size_t limit_at = t.size();
    for (std::size_t k = 0; k < t.size(); ++k) {
      if (t[k].low == "limit" || t[k].low == "cap" || t[k].low == "capacity" || t[k].low == "quota") limit_at = k;
    }
    if (limit_at == t.size() || i + 1 >= t.size() || !is_alpha(t[i + 1].low.front())) continue;
    std::size_t last = i + 1;
    if (last + 2 < t.size() && t[last + 1].low == "per") last += 2;
    std::string hint = "limit";
    if (limit_at > 0 && is_alpha(t[limit_at - 1].low.front()) && !one_of(t[limit_at - 1].low, k_stop_modifiers))
      hint = t[limit_at - 1].low + " " + t[limit_at].low;
    else
      hint = t[limit_at].low;
    std::string display = raw.substr(t[i].start, t[last].end - t[i].start);
    std::string number;
    for (char c : w) if (c != ',') number.push_back(c);
    std::string value = number;
    for (std::size_t k = i + 1; k <= last; ++k) value += " " + t[k].low;
    out.push_back({hint, value, display, i, last, false, false});
  }
  return out;
}

std::string attribute_for(const std::vector<Token>& t, const ValueMatch& v) {
  if (!v.date && !v.money) return v.attribute_hint;
  std::string best;
  std::size_t best_distance = t.size() + 1;
  for (std::size_t k = 0; k < t.size(); ++k) {
    if (k >= v.first && k <= v.last) continue;
    std::string_view attr;
    const auto& w = t[k].low;
    if (v.date) {
      for (const auto& kw : k_date_keywords) {
        if (w == kw.word) attr = kw.attribute;
      }
      if (w == "end" && k + 1 < t.size() && t[k + 1].low == "of") attr = {};
      if (w == "live" && !(k > 0 && (t[k - 1].low == "go" || t[k - 1].low == "goes" || t[k - 1].low == "going")))
        attr = {};
      if (w == "start" && k > 0 && t[k - 1].low != "the" && t[k - 1].low != "will" && t[k - 1].low != "to") attr = {};
      if ((w == "cut" || w == "switch") && k + 1 < t.size() && t[k + 1].low == "over") attr = "cut-over date";
    } else {
      for (const auto& kw : k_money_keywords) {
        if (w == kw.word) attr = kw.attribute;
      }
    }
    if (attr.empty()) continue;
    std::size_t distance = k < v.first ? v.first - k : k - v.last;
    if (distance < best_distance) {
      best_distance = distance;
      best = std::string(attr);
    }
  }
  if (best.empty() && v.money) return "amount";
  return best;
}

}  // namespace

Findings recognize_local(const std::vector<Artifact>& artifacts) {
  Findings f;
  std::vector<Message> messages;
  messages.reserve(artifacts.size());
  for (const auto& a : artifacts) messages.push_back(parse_message(a));

  // People and organisations.
  std::map<std::string, PersonFinding> people;  // by email
  std::vector<std::string> people_order;
  std::map<std::string, std::string> org_names;  // domain → name from a signature
  std::vector<std::string> domain_order;
  auto note_domain = [&](const std::string& email) {
    auto d = domain_of(email);
    if (d.empty() || one_of(d, k_free_mail)) return;
    if (std::find(domain_order.begin(), domain_order.end(), d) == domain_order.end()) domain_order.push_back(d);
  };
  auto note_person = [&](const Address& a, const std::string& artifact) {
    if (a.email.empty()) return;
    note_domain(a.email);
    if (role_account(a.email)) return;
    auto [it, inserted] = people.try_emplace(a.email);
    if (inserted) {
      people_order.push_back(a.email);
      it->second.email = a.email;
      it->second.domain = domain_of(a.email);
    }
    if (it->second.name.empty() && !a.name.empty() && name_like(a.name)) it->second.name = a.name;
    auto& arts = it->second.artifacts;
    if (std::find(arts.begin(), arts.end(), artifact) == arts.end()) arts.push_back(artifact);
  };
  for (const auto& m : messages) {
    const auto& ref = m.artifact->ref;
    note_person(m.from, ref);
    for (const auto& a : m.to) note_person(a, ref);
    for (const auto& a : m.cc) note_person(a, ref);
    for (const auto& e : emails_in(std::string_view(m.artifact->raw).substr(m.body_start))) note_person({e, ""}, ref);
    if (!m.from.email.empty()) {
      if (auto sig = find_signature(std::string_view(m.artifact->raw).substr(m.body_start), m.from.email)) {
        auto& p = people[m.from.email];
        if (!sig->name.empty() && (p.name.empty() || p.name.find(' ') == std::string::npos)) p.name = sig->name;
        if (p.role.empty()) p.role = sig->role;
        auto d = domain_of(m.from.email);
        if (!sig->org.empty() && !org_names.contains(d)) org_names[d] = sig->org;
      }
    }
  }
  for (const auto& d : domain_order) {
    auto name = org_names.contains(d) ? org_names[d] : name_from_domain(d);
    f.organisations.push_back({d, name});
  }
  for (const auto& e : people_order) {
    auto p = people[e];
    if (p.name.empty()) p.name = name_from_address(e);
    f.people.push_back(std::move(p));
  }

  // Topics recurring across artifacts become projects.
  std::vector<TopicHit> hits;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto& m = messages[i];
    const auto& raw = m.artifact->raw;
    if (m.subject_end > m.subject_start) topics_in(raw, m.subject_start, m.subject_end, i, std::string::npos, hits);
    for (std::size_t s = 0; s < m.sentences.size(); ++s) topics_in(raw, m.sentences[s].first, m.sentences[s].second, i, s, hits);
  }
  std::map<std::string, std::set<std::size_t>> topic_artifacts;
  std::map<std::string, bool> topic_proper;
  std::map<std::string, std::string> topic_written;
  std::vector<std::string> topic_order;
  for (const auto& h : hits) {
    if (!topic_artifacts.contains(h.key)) {
      topic_order.push_back(h.key);
      topic_written[h.key] = h.modifier;
    }
    topic_artifacts[h.key].insert(h.artifact);
    if (h.proper) {
      topic_proper[h.key] = true;
      topic_written[h.key] = h.modifier;
    }
  }
  std::map<std::string, std::string> project_titles;
  for (const auto& key : topic_order) {
    if (topic_artifacts[key].size() < 2) continue;
    auto head = key.substr(key.find(' ') + 1);
    std::string modifier = topic_proper[key] ? topic_written[key] : lower(topic_written[key]);
    std::string title = capitalise(modifier + " " + head);
    project_titles[key] = title;
    ProjectFinding p{key, title, {}};
    for (auto i : topic_artifacts[key]) p.artifacts.push_back(messages[i].artifact->ref);
    f.projects.push_back(std::move(p));
  }
  // Each artifact's primary project: the earliest qualifying phrase in it.
  std::vector<std::string> primary(messages.size());
  std::vector<std::size_t> primary_at(messages.size(), std::string::npos);
  std::map<std::pair<std::size_t, std::size_t>, std::string> sentence_topic;  // (artifact, sentence) → first project
  for (const auto& h : hits) {
    if (!project_titles.contains(h.key)) continue;
    if (h.byte < primary_at[h.artifact]) {
      primary_at[h.artifact] = h.byte;
      primary[h.artifact] = h.key;
    }
    if (h.sentence != std::string::npos) sentence_topic.try_emplace({h.artifact, h.sentence}, h.key);
  }

  // Facts and commitments, sentence by sentence.
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto& m = messages[i];
    const auto& raw = m.artifact->raw;
    const auto& sender = people.contains(m.from.email) ? people[m.from.email] : PersonFinding{};
    std::string actor = !sender.name.empty() ? sender.name : name_from_address(m.from.email);
    std::string to_names;
    for (const auto& a : m.to) {
      std::string n = people.contains(a.email) && !people[a.email].name.empty() ? people[a.email].name : name_from_address(a.email);
      to_names += (to_names.empty() ? "" : ", ") + n;
    }
    for (std::size_t s = 0; s < m.sentences.size(); ++s) {
      auto [b, e] = m.sentences[s];
      std::string_view sentence(raw.data() + b, e - b);
      auto tokens = tokenize(sentence, b);
      if (tokens.empty()) continue;
      std::string project = sentence_topic.contains({i, s}) ? sentence_topic[{i, s}] : primary[i];
      Span span{utf16_offset(raw, b), utf16_offset(raw, e)};
      if (!project.empty()) {
        std::set<std::string> seen;
        for (const auto& v : values_in(raw, tokens)) {
          auto attribute = attribute_for(tokens, v);
          if (attribute.empty() || !seen.insert(attribute).second) continue;
          FactFinding fact;
          fact.artifact = m.artifact->ref;
          fact.source_file = m.artifact->label;
          fact.project_key = project;
          fact.attribute = attribute;
          fact.value = v.value;
          fact.text = project_titles[project] + ": " + attribute + " " + v.display;
          fact.quote = std::string(sentence);
          fact.actor = actor;
          fact.span = span;
          f.facts.push_back(std::move(fact));
        }
      }
      if (m.from.email.empty()) continue;
      auto local_tokens = tokenize(sentence);
      if (auto promise = promise_in(sentence, local_tokens)) {
        CommitmentFinding c;
        c.artifact = m.artifact->ref;
        c.source_file = m.artifact->label;
        c.project_key = project;
        c.who = actor;
        c.who_email = m.from.email;
        c.to = to_names;
        c.what = std::string(trim_end_punct(sentence.substr(local_tokens[promise->pronoun].start)));
        if (promise->due) {
          auto [df, dl] = *promise->due;
          c.due = std::string(sentence.substr(local_tokens[df].start, local_tokens[dl].end - local_tokens[df].start));
        }
        c.quote = std::string(sentence);
        c.span = span;
        f.commitments.push_back(std::move(c));
      }
    }
  }
  return f;
}

}  // namespace qz
