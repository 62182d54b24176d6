/*
 * Finds the money amounts, dates, versions, times, places and quantities one sentence states, and
 * names what each is about. A single left-to-right scan over the tokens collects candidates,
 * trying the kinds in a fixed order so that a number taken by one is not read again by another.
 * Later passes give dates and times the nearest event word and amounts the nearest money word,
 * within the same clause, then let a contradicted amount borrow from the one it contradicts. Those
 * passes share the candidate list and depend on their order. Values left without a subject, and
 * rival values with nothing setting them against each other, are dropped at the end.
 */
#include "values.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <unordered_map>

namespace qz {
using text::Token;

namespace {

// A word list looked up in constant time.
template <const auto& Words>
const text::WordSet& set_of() {
  // Each list gets one set, built on first use and kept for the life of the program. It holds
  // views, so the list itself must have static storage.
  static const text::WordSet set(Words);
  return set;
}

// Past the end this gives an empty view, which equals no word, so callers can look ahead without a
// bounds check. The view points into the token and lives only as long as the token list.
std::string_view at(const std::vector<Token>& t, std::size_t k) {
  return k < t.size() ? std::string_view(t[k].low) : std::string_view();
}

// ---------------------------------------------------------------- subjects

struct Event {
  std::string_view word;
  // Several spellings share one name so that values from different sentences can meet under one
  // subject: "cutover", "switchover" and "cut-over" all become "cut-over".
  std::string_view canonical;
  bool strong;  // a thing that happens; weak ones ("starts", "opens") only when no strong one is near
};

// Words are matched whole against lower-cased tokens, so each inflected form needs its own row.
// Should a word appear twice, the first row wins, because the lookup map is filled with emplace.
constexpr auto k_events = std::to_array<Event>({
    {"delivery", "delivery", true},
    {"deliveries", "delivery", true},
    {"deliver", "delivery", true},
    {"delivered", "delivery", true},
    {"delivering", "delivery", true},
    {"delivers", "delivery", true},
    {"installation", "installation", true},
    {"install", "installation", true},
    {"installed", "installation", true},
    {"installing", "installation", true},
    {"inspection", "inspection", true},
    {"inspect", "inspection", true},
    {"inspected", "inspection", true},
    {"launch", "launch", true},
    {"launches", "launch", true},
    {"launched", "launch", true},
    {"launching", "launch", true},
    {"relaunch", "launch", true},
    {"load-in", "load-in", true},
    {"load-out", "load-out", true},
    {"go-live", "go-live", true},
    {"golive", "go-live", true},
    {"cut-over", "cut-over", true},
    {"cutover", "cut-over", true},
    {"switchover", "cut-over", true},
    {"switch-over", "cut-over", true},
    {"demolition", "demolition", true},
    {"kick-off", "kick-off", true},
    {"kickoff", "kick-off", true},
    {"meeting", "meeting", true},
    {"test", "test", true},
    {"re-test", "test", true},
    {"retest", "test", true},
    {"run", "run", true},
    {"shoot", "shoot", true},
    {"photoshoot", "shoot", true},
    {"festival", "festival", true},
    {"event", "event", true},
    {"party", "party", true},
    {"conference", "conference", true},
    {"summit", "summit", true},
    {"expo", "expo", true},
    {"gala", "gala", true},
    {"dinner", "dinner", true},
    {"reception", "reception", true},
    {"wedding", "wedding", true},
    {"ceremony", "ceremony", true},
    {"opening", "opening", true},
    {"doors", "doors", true},
    {"deadline", "deadline", true},
    {"renewal", "renewal", true},
    {"renews", "renewal", true},
    {"release", "release", true},
    {"released", "release", true},
    {"releases", "release", true},
    {"releasing", "release", true},
    {"ship", "ship", true},
    {"ships", "ship", true},
    {"shipping", "ship", true},
    {"shipment", "ship", true},
    {"shipped", "ship", true},
    {"pickup", "pickup", true},
    {"pick-up", "pickup", true},
    {"arrival", "arrival", true},
    {"arrive", "arrival", true},
    {"arrives", "arrival", true},
    {"arriving", "arrival", true},
    {"lands", "arrival", true},
    {"landing", "arrival", true},
    {"departure", "departure", true},
    {"departs", "departure", true},
    {"sign-off", "sign-off", true},
    {"signoff", "sign-off", true},
    {"signing", "signing", true},
    {"closing", "closing", true},
    {"interview", "interview", true},
    {"appointment", "appointment", true},
    {"visit", "visit", true},
    {"walkthrough", "walkthrough", true},
    {"walk-through", "walkthrough", true},
    {"training", "training", true},
    {"workshop", "workshop", true},
    {"webinar", "webinar", true},
    {"presentation", "presentation", true},
    {"audit", "audit", true},
    {"freeze", "freeze", true},
    {"handover", "handover", true},
    {"hand-over", "handover", true},
    {"completion", "completion", true},
    {"payday", "payment", true},
    {"payment", "payment", true},
    {"brew", "brew", true},
    {"brewing", "brew", true},
    {"brewed", "brew", true},
    {"customs", "customs", true},
    {"booked", "booking", true},
    {"booking", "booking", true},
    {"move-in", "move", true},
    {"relocation", "move", true},
    {"expiry", "end", true},
    {"expires", "end", true},
    {"expire", "end", true},
    {"expiring", "end", true},
    {"lapses", "end", true},
    {"lapse", "end", true},
    {"review", "review", true},
    {"rehearsal", "rehearsal", true},
    {"run-through", "rehearsal", true},
    {"premiere", "premiere", true},
    {"screening", "screening", true},
    {"tasting", "tasting", true},
    {"hearing", "hearing", true},
    {"due", "due", false},
    {"starts", "start", false},
    {"start", "start", false},
    {"starting", "start", false},
    {"begins", "start", false},
    {"begin", "start", false},
    {"commences", "start", false},
    {"ends", "end", false},
    {"ending", "end", false},
    {"end", "end", false},
    {"opens", "opening", false},
    {"closes", "closing", false},
    {"complete", "completion", false},
    {"completed", "completion", false},
    {"finish", "completion", false},
    {"live", "go-live", false},
});

// After one of these, "run" or "test" is a verb: "we'll test the pumps on Friday" names no test
// event.
constexpr auto k_run_verb_before = std::to_array<std::string_view>(
    {"to", "will", "i'll", "we'll", "can", "could",  "would", "should", "must",    "may",    "might", "i",
     "we", "you",  "they", "and",   "or",  "please", "not",   "it'll",  "they'll", "you'll", "shall"});
// Words that may follow an event word without making it a modifier: "launch date",
// "delivery is", "inspection on".
constexpr auto k_event_followers = std::to_array<std::string_view>(
    {"date",    "time",    "day",       "window",    "slot",  "schedule",  "is",       "was",    "will",    "has",
     "on",      "at",      "for",       "of",        "in",    "to",        "and",      "or",     "by",      "from",
     "starts",  "begins",  "opens",     "moves",     "moved", "takes",     "should",   "would",  "can",     "could",
     "must",    "goes",    "went",      "happens",   "stays", "still",     "then",     "itself", "as",      "with",
     "into",    "the",     "are",       "were",      "be",    "been",      "now",      "again",  "this",    "next",
     "that",    "which",   "planned",   "scheduled", "set",   "confirmed", "tomorrow", "today",  "tonight", "ends",
     "closes",  "runs",    "team",      "we",        "i",     "you",       "they",     "it",     "so",      "but",
     "because", "since",   "after",     "before",    "until", "around",    "between",  "no",     "not",     "later",
     "earlier", "only",    "just",      "also",      "all",   "both",      "could",    "might",  "may",     "shall",
     "date's",  "morning", "afternoon", "evening",   "night", "week",      "weekend",  "means",  "day's",   "here",
     "there",   "soon",    "over",      "due",       "start", "end"});
// Used in two ways: a determiner before an event word raises the question whether it only modifies
// the next noun, and a determiner is never itself the thing that starts or ends.
constexpr auto k_determiners = std::to_array<std::string_view>(
    {"the", "a", "an", "our", "your", "their", "this", "that", "my", "his", "her", "its"});
// Words that may stand right before "starts" or "ends" without being what starts or ends; the
// plain name "start" or "end" is kept after them.
constexpr auto k_not_subjects = std::to_array<std::string_view>(
    {"it",    "that",  "which", "who",   "and",   "or",     "to",    "we",    "i",       "you",        "they",
     "he",    "she",   "will",  "and",   "then",  "first",  "last",  "final", "initial", "officially", "actually",
     "this",  "there", "what",  "when",  "once",  "before", "after", "until", "as",      "so",         "but",
     "the",   "a",     "an",    "work",  "works", "can",    "could", "would", "should",  "must",       "may",
     "might", "shall", "not",   "never", "also",  "just",   "only",  "soon"});
// What starts and ends as a whole: "the migration starts" is the project's own start.
constexpr auto k_undertakings = std::to_array<std::string_view>(
    {"migration",    "project",    "rollout",        "launch",      "programme",  "program",
     "festival",     "event",      "review",         "integration", "upgrade",    "renovation",
     "expansion",    "campaign",   "conference",     "pilot",       "season",     "tour",
     "redesign",     "onboarding", "implementation", "deployment",  "work",       "works",
     "construction", "build",      "show",           "exhibition",  "sale",       "promotion",
     "course",       "training",   "trial",          "study",       "initiative", "refresh"});
// These split one event into several: "first delivery" and "final delivery" must not share a
// subject, or their dates would look like rivals.
constexpr auto k_modifiers = std::to_array<std::string_view>(
    {"first", "last", "final", "second", "initial", "next", "third", "soft", "official"});

struct Subject {
  // Index into the token list, used to compare clauses and to measure the distance to a value.
  std::size_t token;
  std::string name;
  bool strong;
};

// The event subjects of a sentence.
std::vector<Subject> event_subjects(const std::vector<Token>& t) {
  std::vector<Subject> out;
  for (std::size_t k = 0; k < t.size(); ++k) {
    const auto& w = t[k].low;
    std::string_view canonical;
    bool strong = false;
    // Pairs written as two words are checked before the table, which knows only single tokens. A
    // hyphenated "go-live" or "load-in" is one token and is found there.
    if (w == "live" && k > 0 &&
        (t[k - 1].low == "go" || t[k - 1].low == "goes" || t[k - 1].low == "going" || t[k - 1].low == "went")) {
      canonical = "go-live";
      strong = true;
    } else if (w == "over" && k > 0 && (t[k - 1].low == "cut" || t[k - 1].low == "switch")) {
      canonical = "cut-over";
      strong = true;
    } else if ((w == "in" || w == "out") && k > 0 &&
               (t[k - 1].low == "load" || t[k - 1].low == "loads" || t[k - 1].low == "loading")) {
      // "the crew will load in at 2 PM"
      canonical = w == "in" ? "load-in" : "load-out";
      strong = true;
    } else {
      // Built once; the keys and pointers refer to the constant table, which outlives the map.
      static const auto events = [] {
        std::unordered_map<std::string_view, const Event*> m;
        for (const auto& e : k_events) m.emplace(e.word, &e);
        return m;
      }();
      if (auto it = events.find(w); it != events.end()) {
        canonical = it->second->canonical;
        strong = it->second->strong;
      }
    }
    if (canonical.empty()) continue;
    if ((w == "run" || w == "test") && k > 0 && text::one_of(t[k - 1].low, k_run_verb_before)) continue;
    // The table also lists "live" by itself, as a weak word. Without "go" before it, it is usually
    // an adjective, as in "a live band", and is dropped here.
    if (w == "live" && canonical == "go-live" && !strong) continue;
    if (w == "end" && k + 1 < t.size() && t[k + 1].low == "of") continue;  // "end of week" is a date
    // "the event page": an event noun naming something else ("we will freeze changes"
    // is the event itself)
    if (k + 1 < t.size() && k > 0 && strong && text::one_of(t[k - 1].low, k_determiners) &&
        std::isalpha(static_cast<unsigned char>(t[k + 1].low.front())) &&
        !set_of<k_event_followers>().contains(t[k + 1].low))
      continue;
    std::string name(canonical);
    // What starts or ends: "the hosting contract lapses" → "contract end".
    if (name == "start" || name == "end") {
      // Steps back over helper words to the noun: in "the lease will also end", b moves from "end"
      // to "will", and the token before it gives "lease end". After more than three helpers the
      // name stays plain.
      std::size_t b = k;
      while (b > 0 &&
             (t[b - 1].low == "will" || t[b - 1].low == "is" || t[b - 1].low == "has" || t[b - 1].low == "also" ||
              t[b - 1].low == "now" || t[b - 1].low == "then" || t[b - 1].low == "still"))
        --b;
      if (b > 0 && b + 4 > k && std::isalpha(static_cast<unsigned char>(t[b - 1].low.front())) &&
          !text::one_of(t[b - 1].low, k_determiners) && !text::one_of(t[b - 1].low, k_not_subjects) &&
          !text::one_of(t[b - 1].low, k_undertakings))
        name = t[b - 1].low + " " + name;
    }
    // Looks at the two tokens before the event word, nearest first, and takes one modifier at
    // most: "the first phase starts" has become "phase start" and now becomes "first phase start".
    for (std::size_t b = k; b > 0 && b + 2 >= k + 1 && b + 3 > k;) {
      --b;
      if (text::one_of(t[b].low, k_modifiers)) {
        name = t[b].low + " " + name;
        break;
      }
    }
    out.push_back({k, name, strong});
  }
  return out;
}

// Maps a word found near an amount to the subject that amount gets; several words share one
// subject, as "quote", "total" and "invoice" all mean "price".
struct MoneyWord {
  std::string_view word;
  std::string_view attribute;
};
constexpr auto k_money_words = std::to_array<MoneyWord>({
    {"price", "price"},      {"prices", "price"},      {"priced", "price"},    {"pricing", "price"},
    {"cost", "price"},       {"costs", "price"},       {"costing", "price"},   {"quote", "price"},
    {"quoted", "price"},     {"quotation", "price"},   {"estimate", "price"},  {"estimated", "price"},
    {"estimates", "price"},  {"total", "price"},       {"invoice", "price"},   {"invoiced", "price"},
    {"amount", "price"},     {"po", "price"},          {"order", "price"},     {"budget", "budget"},
    {"budgeted", "budget"},  {"capped", "budget"},     {"cap", "budget"},      {"deposit", "deposit"},
    {"retainer", "deposit"}, {"rate", "rate"},         {"rates", "rate"},      {"fee", "fee"},
    {"fees", "fee"},         {"charge", "fee"},        {"charges", "fee"},     {"salary", "salary"},
    {"wage", "salary"},      {"discount", "discount"}, {"penalty", "penalty"}, {"refund", "refund"},
    {"credit", "credit"},    {"revenue", "revenue"},   {"savings", "saving"},  {"renewal", "price"},
    {"tender", "price"},     {"tendered", "price"},    {"bid", "price"},       {"rent", "price"},
    {"rental", "price"},     {"lease", "price"},
});

// Singular forms, because the word before "price" or "rate" is put through singular() first.
constexpr auto k_unit_nouns = std::to_array<std::string_view>(
    {"case",    "unit", "ticket", "bottle", "keg",   "seat", "label",  "can",  "pallet", "box",   "item",   "license",
     "licence", "user", "hour",   "day",    "night", "room", "person", "head", "plate",  "cover", "barrel", "pound",
     "lb",      "kg",   "gallon", "piece",  "month", "year", "week",   "sku",  "page",   "word",  "guest"});

// ---------------------------------------------------------------- numbers

bool number_token(std::string_view w) {
  // A digit must come first, and only digits, commas and dots may follow. "4.2.1" therefore
  // passes; whether it can be an amount is settled in amount_text.
  if (w.empty() || !text::is_digit(w.front())) return false;
  for (char c : w) {
    if (!text::is_digit(c) && c != ',' && c != '.') return false;
  }
  return true;
}

// "48,500" → 48500, "28.50" → 28.50 (as text), "186.400" (EUR) → 186400.
std::optional<std::string> amount_text(std::string_view w, bool dot_thousands) {
  // Decides which separator marks the decimals. With both present the later one does: "1.234,56"
  // gives "1234.56". A lone comma does unless exactly three digits follow, so "9,5" gives "9.50"
  // but "148,000" gives "148000". A dot does by default; with dot_thousands, "186.400" has three
  // digits behind it and at most three before it, so the dot is skipped.
  std::string digits;
  std::string fraction;
  bool in_fraction = false;
  auto last_dot = w.rfind('.');
  auto last_comma = w.rfind(',');
  char decimal = '.';
  if (last_dot != std::string_view::npos && last_comma != std::string_view::npos)
    decimal = last_dot > last_comma ? '.' : ',';
  else if (last_comma != std::string_view::npos && w.size() - last_comma - 1 != 3) decimal = ',';
  else if (last_dot != std::string_view::npos && dot_thousands && w.size() - last_dot - 1 == 3 && last_dot <= 3)
    decimal = ',';
  for (char c : w) {
    if (text::is_digit(c)) (in_fraction ? fraction : digits).push_back(c);
    else if (c == decimal) {
      // A second decimal mark means this is no amount, as with "4.2.1"; the caller then tries the
      // other kinds.
      if (in_fraction) return std::nullopt;
      in_fraction = true;
    }
  }
  if (digits.empty()) digits = "0";
  while (digits.size() > 1 && digits.front() == '0') digits.erase(0, 1);
  // Equal amounts must end as equal text, since values are compared as strings: "48,500.00" and
  // "48500" both give "48500".
  bool zero_fraction = std::all_of(fraction.begin(), fraction.end(), [](char c) { return c == '0'; });
  if (fraction.empty() || zero_fraction) return digits;
  // One decimal is padded to two, so "9.5" and "9.50" agree.
  if (fraction.size() == 1) fraction.push_back('0');
  return digits + "." + fraction;
}

// Takes the text amount_text returned, so the decimal mark is a dot. The added 0.5 rounds to the
// nearest whole number: "9.50" times 1000 becomes "9500".
std::string scaled(const std::string& amount, double factor) {
  double v = std::strtod(amount.c_str(), nullptr) * factor;
  return std::to_string(static_cast<long long>(v + 0.5));
}

// Looks only at the bytes ending at pos, where the number begins. Start is written only when a
// sign is found, and then points at the sign's first byte so that the displayed text can include
// it.
std::optional<std::string> currency_before(std::string_view s, std::size_t pos, std::size_t* start) {
  auto ends_with = [&](std::string_view sym) {
    return pos >= sym.size() && s.substr(pos - sym.size(), sym.size()) == sym;
  };
  std::size_t p = pos;
  while (p > 0 && s[p - 1] == ' ' && pos - p < 1) --p;  // "$ 5" is rare; only an adjacent sign counts
  (void)p;
  if (ends_with("\xC2\xA3")) {
    *start = pos - 2;
    return "GBP";
  }
  if (ends_with("\xE2\x82\xAC")) {
    *start = pos - 3;
    return "EUR";
  }
  if (ends_with("\xC2\xA5")) {
    *start = pos - 2;
    return "JPY";
  }
  if (ends_with("$")) {
    *start = pos - 1;
    // The longer prefix is tested first: "US$500" has its number at byte 3, and bytes 0 to 1 read
    // "US".
    if (pos >= 3 && s.substr(pos - 3, 2) == "US") {
      *start = pos - 3;
      return "USD";
    }
    // The "C" or "A" must stand by itself. If another letter comes before it, it is the end of a
    // word and the sign is read as a plain dollar.
    if (pos >= 2 && (s[pos - 2] == 'C' || s[pos - 2] == 'A') &&
        (pos < 3 || !std::isalpha(static_cast<unsigned char>(s[pos - 3])))) {
      *start = pos - 2;
      return s[pos - 2] == 'C' ? "CAD" : "AUD";
    }
    // A bare dollar sign is read as US dollars.
    return "USD";
  }
  return std::nullopt;
}

// Lower case, because they are compared with the lower-cased form of the neighbouring token.
constexpr auto k_currency_codes =
    std::to_array<std::string_view>({"usd", "eur", "gbp", "cad", "aud", "chf", "nzd", "jpy", "sek", "nok", "dkk"});

// Words that often follow a number without being what is counted. Times, durations and ordinals
// are among them, so "3 weeks" or "5 pm" gives no quantity.
constexpr auto k_not_units = std::to_array<std::string_view>(
    {"am",      "pm",      "of",      "and",    "or",    "to",    "the",     "a",       "an",     "in",     "on",
     "at",      "by",      "for",     "per",    "x",     "times", "percent", "minutes", "minute", "mins",   "hours",
     "hour",    "hrs",     "days",    "day",    "weeks", "week",  "months",  "month",   "years",  "year",   "business",
     "working", "is",      "are",     "was",    "were",  "will",  "with",    "from",    "not",    "but",    "so",
     "as",      "if",      "th",      "st",     "nd",    "rd",    "more",    "less",    "other",  "others", "more",
     "each",    "all",     "or",      "that",   "this",  "these", "those",   "it",      "they",   "we",     "you",
     "i",       "he",      "she",     "people", "and",   "then",  "than",    "yet",     "out",    "up",     "off",
     "over",    "o'clock", "seconds", "second", "times", "ways",  "steps",   "nights"});
// Units of one or two letters count only when listed here, and a capitalised word right after a
// number counts as its unit only when listed: "400 KG" passes, "12 Main" does not.
constexpr auto k_short_units = std::to_array<std::string_view>(
    {"v",  "a",  "w",  "kw", "kwh", "mw",  "t",   "g",   "kg",  "lb",   "lbs", "oz", "l",  "ml",  "hl",  "m",
     "cm", "mm", "km", "ft", "gal", "bbl", "psi", "mph", "sqm", "sqft", "gb",  "tb", "mb", "kva", "amp", "amps"});
// A number after one of these is a name and not a count: "room 204", "step 3".
constexpr auto k_identifier_words = std::to_array<std::string_view>(
    {"section",  "room",   "booth",     "hall",     "suite",  "no",      "page",  "item",   "step",    "version",
     "v",        "order",  "line",      "table",    "gate",   "dock",    "bay",   "floor",  "level",   "stage",
     "building", "unit",   "route",     "option",   "phase",  "number",  "issue", "ticket", "invoice", "account",
     "ending",   "ext",    "extension", "chapter",  "clause", "article", "part",  "week",   "day",     "year",
     "q",        "sprint", "release",   "firmware", "build",  "tier",    "lot",   "at",     "plan"});
// A capitalised word from this list followed by a short identifier makes a place, as in "Hall B".
constexpr auto k_place_words = std::to_array<std::string_view>(
    {"hall",     "room",     "booth",    "stage", "suite",  "gate",     "dock",  "bay",        "floor", "level",
     "building", "pavilion", "terminal", "court", "studio", "ballroom", "salon", "auditorium", "wing",  "tent",
     "lot",      "theatre",  "theater",  "arena", "lounge", "zone",     "area",  "field",      "pitch", "platform"});
// The last word of a capitalised name must be one of these for the name to count as a venue.
constexpr auto k_venue_heads = std::to_array<std::string_view>(
    {"center", "centre",   "hotel",  "arena",       "stadium",    "theatre", "theater",  "park",
     "club",   "pavilion", "hall",   "museum",      "gallery",    "church",  "ballroom", "inn",
     "lodge",  "resort",   "campus", "fairgrounds", "convention", "house",   "library",  "auditorium",
     "garden", "gardens",  "market", "warehouse",   "venue"});
// One of these shortly before a number with a single dot makes it a version, where "2.4" alone
// would not be one.
constexpr auto k_version_words = std::to_array<std::string_view>(
    {"version", "firmware", "release", "build",    "sdk",    "app",     "software", "os",
     "api",     "plugin",   "driver",  "patch",    "update", "library", "client",   "controller",
     "server",  "image",    "model",   "protocol", "schema", "spec"});
// Contractions that negate what follows them within a few tokens; "not" and "than" are checked
// separately, at closer range.
constexpr auto k_negations = std::to_array<std::string_view>(
    {"won't", "can't", "cannot", "doesn't", "don't", "isn't", "aren't", "wasn't", "weren't", "wouldn't", "couldn't"});
constexpr auto k_losses =
    std::to_array<std::string_view>({"lose", "losing", "lost", "loses", "save", "saves", "saving", "waste", "wasting"});
// A value after one of these in its clause is wished for and not stated, so it isn't reported.
constexpr auto k_request_words =
    std::to_array<std::string_view>({"request", "requesting", "propose", "proposing", "suggest", "suggesting", "want",
                                     "wants", "prefer", "like", "need", "needs", "requote", "negotiate"});

// Lets "kegs" and "keg" meet under one attribute. "deliveries" gives "delivery"; "glass" and "bus"
// keep their endings, and words of three letters or fewer are left alone, apart from "lbs".
std::string singular(std::string_view w) {
  std::string s(w);
  if (s == "lbs") return "lb";
  if (s.size() > 3 && s.ends_with("ies")) return s.substr(0, s.size() - 3) + "y";
  if (s.size() > 3 && s.ends_with("s") && !s.ends_with("ss") && !s.ends_with("us")) s.pop_back();
  return s;
}

// Four digits from 1990 to 2100, both included, are taken for a year, so "2024 kegs" is not read
// as a quantity.
bool year_like(std::string_view w) {
  if (w.size() != 4 || !text::all_digits(w)) return false;
  int y = std::atoi(std::string(w).c_str());
  return y >= 1990 && y <= 2100;
}

// Copies the text as written, with its case and inner spacing, from the start of token a to the
// end of token b, both included.
std::string raw_between(std::string_view s, const std::vector<Token>& t, std::size_t a, std::size_t b) {
  return std::string(s.substr(t[a].start, t[b].end - t[a].start));
}

struct Candidate {
  ValueHit hit;
  bool needs_event = false;  // a date or a time
  // Set for money only; the later passes also use it to tell amounts from other candidates.
  bool needs_money_subject = false;
  // The clause of the token where the scan stood when the value was found. Subjects are looked for
  // in this clause only.
  std::size_t clause = 0;
  int bare_day = 0;  // "the 16th": a day written without its month
};

}  // namespace

// The " per " written here is what later passes search for to see whether an amount has a unit:
// "USD 28.50 per case".
std::string money_value(std::string_view currency, std::string_view amount, std::string_view per) {
  std::string v = std::string(currency) + " " + std::string(amount);
  if (!per.empty()) v += " per " + std::string(per);
  return v;
}

// For callers without tokens; the offsets then start at 0, as the other overload needs.
std::vector<ValueHit> values_in(std::string_view sentence, const DateContext& ctx) {
  return values_in(sentence, text::tokenize(sentence), ctx);
}

// Token offsets must be relative to this sentence, since the text between tokens is read through
// them. Hits come back in the order the values stand in the sentence, and only when a subject was
// found for them.
std::vector<ValueHit> values_in(std::string_view sentence, const std::vector<Token>& t, const DateContext& ctx) {
  std::vector<ValueHit> out;
  auto trimmed = text::trim(sentence);
  if (trimmed.empty()) return out;
  if (trimmed.back() == '?') {
    // "The flyer says doors open at 11am - which is right?": the statement before the
    // question still states its values.
    std::size_t cut = std::string_view::npos;
    // The separator nearest the end wins, so as much as possible of the statement is kept.
    for (std::string_view sep : {" - ", "; ", " \xE2\x80\x93 ", " \xE2\x80\x94 "}) {
      auto at_sep = sentence.rfind(sep);
      if (at_sep != std::string_view::npos && (cut == std::string_view::npos || at_sep > cut)) cut = at_sep;
    }
    // With no separator, or nothing before it, the whole sentence is a question and states no
    // values.
    if (cut == std::string_view::npos || cut == 0) return out;
    std::vector<Token> head;
    for (const auto& tok : t) {
      if (tok.end <= cut) head.push_back(tok);
    }
    // The shortened text runs through the same rules again, and may itself end in a question mark.
    // It gets shorter each time, so this ends.
    return values_in(sentence.substr(0, cut), head, ctx);
  }
  if (t.empty()) return out;

  // Requests and conditionals state nothing yet.
  static constexpr auto k_request_openers =
      std::to_array<std::string_view>({"please", "could", "can", "would", "will", "let's", "lets", "kindly", "shall",
                                       "did", "do", "does", "is", "are"});
  // Only the first token is tested: "Could you deliver 12 kegs" yields nothing, while a "could"
  // further on does not stop the scan.
  if (text::one_of(t.front().low, k_request_openers)) return out;
  for (std::size_t k = 0; k < t.size(); ++k) {
    // One such word anywhere empties the result, even when the value stands outside the condition.
    if (t[k].low == "if" || t[k].low == "unless") return out;
  }

  auto clause = text::clause_ids(sentence, t);

  std::vector<Candidate> found;
  // Tells whether the value starting at this token is denied or set aside. It works on token
  // positions, so it can be asked before the candidate is complete, as the quantity step does for
  // a bare number.
  auto negated_at = [&](std::size_t first) {
    if (first >= 1 && t[first - 1].low == "the") --first;  // "instead of the 16th"
    if (first >= 1 && (t[first - 1].low == "not" || t[first - 1].low == "than")) return true;
    // "the display won't fit in Room 2"
    for (std::size_t b = first; b > 0 && b + 4 > first;) {
      // Looks back over at most four tokens and never into another clause. In "won't fit in Room
      // 2", the negation is the third token before "Room".
      --b;
      if (clause[b] != clause[first]) break;
      if (text::one_of(t[b].low, k_negations)) return true;
    }
    // One word may stand between the negation and the value, as in "not on 16 May".
    if (first >= 2 && (t[first - 2].low == "not" || (t[first - 2].low == "instead" && t[first - 1].low == "of") ||
                       (t[first - 2].low == "rather" && t[first - 1].low == "than")))
      return true;
    return false;
  };
  // Walks back to the start of the clause. A request in an earlier clause does not count, nor does
  // one after the value.
  auto requested = [&](std::size_t first) {
    for (std::size_t b = first; b > 0;) {
      --b;
      if (clause[b] != clause[first]) break;
      if (text::one_of(t[b].low, k_request_words)) return true;
      if (t[b].low == "ask" || t[b].low == "asking") return true;
    }
    return false;
  };
  std::optional<std::string> last_unit;  // for "10 kegs ..., not 12"
  std::string last_unit_attribute;
  // A sentence states a handful of values; past this many it is a table or noise, and
  // the subject matching below stays cheap.
  constexpr std::size_t k_most_values = 24;
  std::size_t i = 0;
  // Every way through this loop must move i forward. A match ends by jumping behind its last
  // token; the branches that skip a date or a time range set i themselves.
  while (i < t.size() && found.size() < k_most_values) {
    const auto& w = t[i].low;
    Candidate c;
    c.clause = clause[i];
    bool matched = false;
    // Money: "$48,500", "EUR 186,400", "£9.5k", "$5 million".
    if (number_token(w) || (w.size() > 1 && text::is_digit(w.front()) && (w.back() == 'k' || w.back() == 'm') &&
                            number_token(std::string_view(w).substr(0, w.size() - 1)))) {
      // Stays at the number when no sign is found; a sign or a currency code in front moves it
      // back for the displayed text.
      std::size_t sign_start = t[i].start;
      auto currency = currency_before(sentence, t[i].start, &sign_start);
      std::size_t first = i, last = i;
      // A sign wins over a code, and a code before the number over one after it. First moves back
      // to the code, so "EUR 186,400" covers two tokens and a "not" before "EUR" is still seen.
      if (!currency && i > 0 && text::one_of(t[i - 1].low, k_currency_codes)) {
        currency = text::lower(t[i - 1].low);
        for (auto& ch : *currency) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        first = i - 1;
        sign_start = t[i - 1].start;
      }
      if (!currency && i + 1 < t.size() && text::one_of(t[i + 1].low, k_currency_codes)) {
        currency = t[i + 1].low;
        for (auto& ch : *currency) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        // Last has to take in the code, because the search for a multiplier or a unit starts right
        // behind it.
        last = i + 1;
      }
      if (!currency && i + 1 < t.size() && (t[i + 1].low == "dollars" || t[i + 1].low == "euros")) {
        currency = t[i + 1].low == "dollars" ? "USD" : "EUR";
        last = i + 1;
      }
      if (currency) {
        std::string number = w;
        double factor = 1;
        // The suffix must go before amount_text, which expects only digits and separators: "9.5k"
        // becomes "9.5" with a factor of 1000.
        if (number.back() == 'k' || number.back() == 'm') {
          factor = number.back() == 'k' ? 1e3 : 1e6;
          number.pop_back();
        }
        if (last + 1 < t.size() && (t[last + 1].low == "thousand" || t[last + 1].low == "million" ||
                                    t[last + 1].low == "bn" || t[last + 1].low == "billion")) {
          factor = t[last + 1].low == "thousand" ? 1e3 : t[last + 1].low == "million" ? 1e6 : 1e9;
          // Steps over the multiplier so that "$5 million per year" still finds its "per".
          ++last;
        }
        // Only euro amounts read a dot before three digits as thousands: "€186.400" is 186400 and
        // "€28.50" stays 28.50, while "$1.250" keeps its decimals.
        auto amount = amount_text(number, *currency == "EUR");
        if (amount) {
          if (factor != 1) *amount = scaled(*amount, factor);
          // per unit: "per case", "a year", "/lb"
          std::string per;
          if (last + 2 < t.size() + 1 && last + 1 < t.size()) {
            // The slash is no token of its own before a letter, so "$3.20/lb" shows it only in the
            // gap between "3.20" and "lb".
            auto gap = sentence.substr(t[last].end, t[last + 1].start - t[last].end);
            if (t[last + 1].low == "per" && last + 2 < t.size()) {
              per = singular(t[last + 2].low);
              last += 2;
            } else if (gap == "/" && std::isalpha(static_cast<unsigned char>(t[last + 1].low.front()))) {
              per = singular(t[last + 1].low);
              last += 1;
            } else if ((t[last + 1].low == "a" || t[last + 1].low == "an") && last + 2 < t.size() &&
                       (t[last + 2].low == "year" || t[last + 2].low == "month" || t[last + 2].low == "week" ||
                        t[last + 2].low == "day" || t[last + 2].low == "night" || t[last + 2].low == "hour")) {
              // After "a" or "an" only units of time are accepted, since "a" starts too many other
              // phrases.
              per = t[last + 2].low;
              last += 2;
            } else if (t[last + 1].low == "annually" || t[last + 1].low == "yearly") {
              per = "year";
              last += 1;
            }
          }
          if (per == "annum") per = "year";
          c.hit.kind = ValueKind::money;
          c.hit.value = money_value(*currency, *amount, per);
          // Runs from the sign, which belongs to no token, to the end of the unit, so "£148,000
          // per year" is shown whole.
          c.hit.display = std::string(sentence.substr(sign_start, t[last].end - sign_start));
          c.hit.first = first;
          c.hit.last = last;
          // An amount per unit is a price ("$28.50 per case"); per unit of time only
          // when offered at it ("at £148,000 per year"), not "we lose $4,800 a year".
          bool time_unit =
              per == "year" || per == "month" || per == "week" || per == "day" || per == "hour" || per == "night";
          // Tested at first and not at i, because a currency code may stand between "at" and the
          // number.
          bool offered = first > 0 && (t[first - 1].low == "at" || t[first - 1].low == "for");
          // When a unit of time has no "at" or "for" before it, the attribute stays empty here
          // although the value has its " per year". A later pass decides, once losses can be ruled
          // out.
          c.hit.attribute = per.empty() || (time_unit && !offered) ? "" : "price per " + per;
          c.needs_money_subject = true;
          matched = true;
        }
      }
    }
    // Dates, absolute or resolved against the message's date.
    if (!matched) {
      // Dates come after money and before versions, times and quantities, so the numbers inside a
      // recognised date are not read as any of those.
      if (auto d = date_at(sentence, t, i, ctx)) {
        auto norm = d->normalised();
        // "by Friday", "until 22 March": a deadline, not the date of the event nearby
        auto before = i > 0 ? std::string_view(t[i - 1].low) : std::string_view();
        // An empty normalised date is the sign for "seen but not reported"; the branch further
        // down then skips its tokens.
        if (before == "by" || before == "until" || before == "till" || before == "than" ||
            (before == "of" && i > 1 && t[i - 2].low == "ahead") || (before == "before" && d->relative))
          norm.clear();
        // "met this morning", "today": the day of writing says when the message happened,
        // not a date the project holds (and each message's "today" would contradict the last).
        if (d->relative && ctx.reference && norm == ctx.reference->iso()) norm.clear();
        // A weekday standing alone is reported only after "on", "for" or "is"; elsewhere it may be
        // mere background, as in "the Friday crew". "By" never gets this far, having cleared the
        // date above.
        bool bare_weekday = d->relative && d->first == d->last && weekday_named(t[d->first].low) >= 0 &&
                            !(d->first > 0 && (t[d->first - 1].low == "on" || t[d->first - 1].low == "for" ||
                                               t[d->first - 1].low == "by" || t[d->first - 1].low == "is"));
        if (!norm.empty() && !bare_weekday) {
          c.hit.kind = ValueKind::date;
          c.hit.value = norm;
          c.hit.display = d->relative ? d->display() : raw_between(sentence, t, d->first, d->last);
          if (!d->relative) {
            // The fact reads "10 February" whether written "Saturday 10 February" or "10th February".
            c.hit.display = d->display();
          }
          c.hit.first = d->first;
          c.hit.last = d->last;
          c.needs_event = true;
          // Remembers the day number of "the 16th", exactly two tokens, so that the month can be
          // chosen again if the date turns out to be negated.
          if (d->relative && d->day > 0 && t[d->first].low == "the" && d->last == d->first + 1) c.bare_day = d->day;
          matched = true;
        }
        if (!matched) {
          // Goes past the whole date, or its day number would come up again as a quantity or a
          // time.
          i = d->last + 1;
          continue;
        }
      }
    }
    // Versions: "v4.2.1", "firmware 4.3.0", "version 2.4".
    if (!matched) {
      std::string_view v = w;
      bool vprefix = v.size() > 1 && v.front() == 'v' && text::is_digit(v[1]);
      if (vprefix) v.remove_prefix(1);
      std::size_t dots = std::count(v.begin(), v.end(), '.');
      // One to three dots between digits, not ending in a dot. Commas are excluded, so "1,250.5"
      // can't become a version.
      bool shape = !v.empty() && text::is_digit(v.front()) && dots >= 1 && dots <= 3 &&
                   std::all_of(v.begin(), v.end(), [](char ch) { return text::is_digit(ch) || ch == '.'; }) &&
                   v.back() != '.';
      std::string keyword;
      for (std::size_t b = i; b > 0 && b + 3 > i;) {
        // Checks the three tokens before the number, nearest first, which leaves room for a word
        // or two between, as in "firmware is now 4.3".
        --b;
        if (text::one_of(t[b].low, k_version_words)) {
          keyword = t[b].low;
          break;
        }
      }
      // "API version 3.4" as "version 3.2 of our API": the word before "version" qualifies it
      if (keyword == "version") {
        for (std::size_t b = i; b > 0 && b + 3 > i;) {
          // Searches the same three tokens for "version" and takes the word before it: in "API
          // version 3.4" the keyword changes from "version" to "api".
          --b;
          if (t[b].low == "version" && b > 0 && t[b - 1].low != "version" &&
              text::one_of(t[b - 1].low, k_version_words)) {
            keyword = t[b - 1].low;
            break;
          }
        }
      }
      // Two dots or a leading "v" are enough by themselves. A single dot looks like any decimal
      // number and needs a keyword nearby.
      if (shape && (vprefix || dots >= 2 || !keyword.empty())) {
        std::string attribute = "version";
        if (!keyword.empty() && keyword != "version" && keyword != "release" && keyword != "update" &&
            keyword != "patch")
          attribute = keyword + " version";
        else if (at(t, i + 1) == "of" && i + 2 < t.size()) {
          // Reads the product behind the number: in "version 3.2 of our API", k skips "our" and
          // the attribute is "api version", the same as for "API version 3.4".
          std::size_t k = i + 2;
          if (at(t, k) == "the" || at(t, k) == "our" || at(t, k) == "your") ++k;
          if (k < t.size() && std::isalpha(static_cast<unsigned char>(t[k].low.front())))
            attribute = t[k].low + " version";
        }
        c.hit.kind = ValueKind::version;
        // The value drops the leading "v" and the display keeps it, so "v4.2.1" and "4.2.1"
        // compare as equal.
        c.hit.value = std::string(v);
        c.hit.display = raw_between(sentence, t, i, i);
        c.hit.first = c.hit.last = i;
        c.hit.attribute = attribute;
        matched = true;
      }
    }
    if (!matched) {
      if (auto tm = time_at(sentence, t, i)) {
        // A range has two ends and gives no single time, so it is passed over whole; otherwise its
        // second half would be found as a time of its own.
        if (!tm->range) {
          c.hit.kind = ValueKind::time;
          c.hit.value = tm->normalised();
          c.hit.display = raw_between(sentence, t, tm->first, tm->last);
          c.hit.first = tm->first;
          c.hit.last = tm->last;
          c.needs_event = true;
          matched = true;
        } else {
          i = tm->last + 1;
          continue;
        }
      }
    }
    // Places: "Hall B", "Room 204"; venues: "at the Riverside Expo Center".
    if (!matched && t[i].capital && set_of<k_place_words>().contains(w) && i + 1 < t.size()) {
      const auto& id = t[i + 1];
      std::string_view idw = sentence.substr(id.start, id.end - id.start);
      // Up to four bytes when it begins with a digit, up to three when it begins with a capital:
      // "Room 204" and "Hall B" pass, "Room Service" does not.
      bool ident = (idw.size() <= 4 && (text::is_digit(idw.front()) ||
                                        (idw.size() <= 3 && std::isupper(static_cast<unsigned char>(idw.front())))));
      if (ident) {
        c.hit.kind = ValueKind::place;
        // Written in one form whatever the source, so "HALL B" also gives "Hall B".
        c.hit.value = text::capitalise(w) + " " + std::string(idw);
        c.hit.display = raw_between(sentence, t, i, i + 1);
        c.hit.first = i;
        c.hit.last = i + 1;
        c.hit.attribute = w;
        matched = true;
      }
    }
    if (!matched && w == "the" && i > 0 && (t[i - 1].low == "at" || t[i - 1].low == "in") && i + 2 < t.size() &&
        t[i + 1].capital) {
      // Takes up to five capitalised tokens after "the". The name needs two at least and must end
      // in a venue word, so "at the Hotel" alone is no venue.
      std::size_t k = i + 1;
      while (k < t.size() && t[k].capital && k < i + 6) ++k;
      if (k - 1 > i + 1 && text::one_of(t[k - 1].low, k_venue_heads)) {
        c.hit.kind = ValueKind::place;
        c.hit.value = raw_between(sentence, t, i + 1, k - 1);
        c.hit.display = c.hit.value;
        c.hit.first = i + 1;
        c.hit.last = k - 1;
        c.hit.attribute = "venue";
        matched = true;
      }
    }
    // Quantities: "12 kegs", "20,000 labels per SKU", "400 lb Citra"; and "not 12" after one.
    if (!matched && number_token(w) && !year_like(w) &&
        !(i > 0 && set_of<k_identifier_words>().contains(t[i - 1].low)) &&
        !(i > 0 && sentence.substr(t[i - 1].end, t[i].start - t[i - 1].end).find('#') != std::string_view::npos)) {
      std::string_view unit = at(t, i + 1);
      // Only spaces may stand between the number and its unit; in "12, kegs" the comma breaks the
      // link.
      bool gap_ok = i + 1 < t.size() && sentence.substr(t[i].end, t[i + 1].start - t[i].end).find_first_not_of(' ') ==
                                            std::string_view::npos;
      // Months and weekdays are refused so that a stray day number is not counted in them. Units
      // of three letters or more must be lower case unless listed as short units, since a capital
      // usually begins a name.
      bool unit_ok = gap_ok && !unit.empty() && !set_of<k_not_units>().contains(unit) && month_named(t[i + 1]) == 0 &&
                     weekday_named(unit) < 0 &&
                     std::all_of(unit.begin(), unit.end(),
                                 [](char ch) { return std::isalpha(static_cast<unsigned char>(ch)) || ch == '\''; }) &&
                     (unit.size() >= 3 ? !t[i + 1].capital || text::one_of(unit, k_short_units)
                                       : text::one_of(unit, k_short_units));
      if (unit_ok) {
        std::size_t last = i + 1;
        std::string attribute = singular(unit);
        // "20,000 labels per SKU" gets the attribute "label per sku" and so stays apart from a
        // plain count of labels.
        if (at(t, last + 1) == "per" && last + 2 < t.size()) {
          attribute += " per " + singular(t[last + 2].low);
          last += 2;
        } else if (last + 1 < t.size() && t[last + 1].capital &&
                   std::isalpha(static_cast<unsigned char>(t[last + 1].low.front()))) {
          // A capitalised word behind the unit tells what is measured: "400 lb Citra" gives "lb
          // citra", so amounts of different goods don't look like rivals.
          attribute += " " + t[last + 1].low;
        }
        std::string number;
        for (char ch : w) {
          if (ch != ',') number.push_back(ch);
        }
        c.hit.kind = ValueKind::quantity;
        // Commas are gone from the number, and the unit keeps its own form in lower case: "20,000
        // labels" is stored as "20000 labels". Only the attribute is made singular.
        c.hit.value = number + " " + std::string(unit);
        c.hit.display = raw_between(sentence, t, i, i + 1);
        c.hit.first = i;
        c.hit.last = i + 1;
        c.hit.attribute = attribute;
        // Kept for a later bare number in the same sentence. The next quantity with its own unit
        // replaces it.
        last_unit = std::string(unit);
        last_unit_attribute = attribute;
        matched = true;
      } else if (last_unit && negated_at(i)) {
        // In "10 kegs, not 12" the bare number has no unit. It borrows "kegs" and the attribute
        // "keg", and becomes the negated value "12 kegs".
        std::string number;
        for (char ch : w) {
          if (ch != ',') number.push_back(ch);
        }
        c.hit.kind = ValueKind::quantity;
        c.hit.value = number + " " + *last_unit;
        c.hit.display = raw_between(sentence, t, i, i);
        c.hit.first = c.hit.last = i;
        c.hit.attribute = last_unit_attribute;
        matched = true;
      }
    }
    if (!matched) {
      ++i;
      continue;
    }
    // Asked from the first token of the hit, so words inside the value, such as a unit, play no
    // part.
    c.hit.negated = negated_at(c.hit.first);
    // "now the 22nd instead of the 16th": a day set aside was said before, so the nearest
    // 16th either side, not the next one.
    if (c.hit.negated && c.bare_day && ctx.reference) {
      const auto& ref = *ctx.reference;
      std::optional<CivilDate> nearest;
      // Tries the previous, the same and the next month. With a reference date of 20 May, "the
      // 16th" is 34, 4 or 27 days away, so 16 May is taken.
      for (int shift : {-1, 0, 1}) {
        int month = ref.month + shift, year = ref.year;
        // Carries the year along: from January the month before is 0, which becomes December of
        // the year before.
        if (month < 1) month += 12, --year;
        if (month > 12) month -= 12, ++year;
        CivilDate d{year, month, c.bare_day};
        // Skips months that lack the day, such as the 31st in April.
        if (!d.valid()) continue;
        if (!nearest || std::labs(d.days() - ref.days()) < std::labs(nearest->days() - ref.days())) nearest = d;
      }
      if (nearest) c.hit.value = nearest->iso();
    }
    c.hit.start = t[c.hit.first].start;
    c.hit.end = t[c.hit.last].end;
    std::size_t next = c.hit.last + 1;
    // A requested value is left out, but the scan still goes past its tokens, or parts of it could
    // be found again as another kind.
    if (!requested(c.hit.first)) found.push_back(std::move(c));
    i = next;
  }
  if (found.empty()) return out;

  // Subjects for dates and times: the nearest event of the clause, a strong one first.
  // Words inside a place's name ("the Riverside Expo Center") are not events.
  auto events = event_subjects(t);
  // Place hits must already be known here, which is why events are filtered after the scan and not
  // collected during it.
  std::erase_if(events, [&](const Subject& e) {
    return std::any_of(found.begin(), found.end(), [&](const Candidate& c) {
      return c.hit.kind == ValueKind::place && e.token >= c.hit.first && e.token <= c.hit.last;
    });
  });
  for (auto& c : found) {
    if (!c.needs_event) continue;
    const Subject* best = nullptr;
    std::size_t best_distance = 0;
    // Strong words get a full pass first, and weak ones are looked at only if that found nothing.
    // In "the delivery truck trip starts 16 May", "delivery" wins over the nearer "starts".
    for (bool strong : {true, false}) {
      for (const auto& e : events) {
        if (e.strong != strong || clause[e.token] != c.clause) continue;
        // An event word inside the value's own tokens can't be its subject.
        if (e.token >= c.hit.first && e.token <= c.hit.last) continue;
        // An event after the value counts as one step further away, so at equal spacing the one
        // before wins: in "delivery 16 May launch" both words touch the date, at distances 1 and
        // 2, and it becomes the delivery date.
        std::size_t distance = e.token < c.hit.first ? c.hit.first - e.token : (e.token - c.hit.last) + 1;
        if (!best || distance < best_distance) {
          best = &e;
          best_distance = distance;
        }
      }
      if (best) break;
    }
    // Without an event in the clause the attribute stays empty, and the value is dropped in the
    // last loop.
    if (best) c.hit.attribute = best->name + (c.hit.kind == ValueKind::date ? " date" : " time");
  }
  // Subjects for money: each word names the nearest amount of its clause.
  struct Claim {
    std::size_t distance;
    // Index into the candidate list; the token below is an index into the token list. Both are
    // needed to use each amount and each word once.
    std::size_t value;
    std::size_t token;
    std::string attribute;
  };
  std::vector<Claim> claims;
  for (std::size_t v = 0; v < found.size(); ++v) {
    auto& c = found[v];
    if (!c.needs_money_subject) continue;
    for (std::size_t k = 0; k < t.size(); ++k) {
      // Words inside the amount itself, such as its unit, must not name it.
      if (clause[k] != c.clause || (k >= c.hit.first && k <= c.hit.last)) continue;
      static const auto money_words = [] {
        std::unordered_map<std::string_view, std::string_view> m;
        for (const auto& w : k_money_words) m.emplace(w.word, w.attribute);
        return m;
      }();
      std::string attribute;
      if (auto it = money_words.find(t[k].low); it != money_words.end()) attribute = std::string(it->second);
      // "Order" by itself is usually not about a price; it counts only in "purchase order".
      if (t[k].low == "order" && !(k > 0 && t[k - 1].low == "purchase")) attribute.clear();
      if (attribute.empty()) continue;
      // "case price", "day rate": a price of one unit
      if ((attribute == "price" || attribute == "rate") && k > 0 &&
          text::one_of(singular(t[k - 1].low), k_unit_nouns) && c.hit.value.find(" per ") == std::string::npos) {
        // "The case price is $27" claims "price per case", and "day rate" claims "price per day".
        // An amount that already has a unit keeps the plain word.
        attribute = "price per " + singular(t[k - 1].low);
      }
      std::size_t distance = k < c.hit.first ? c.hit.first - k : k - c.hit.last;
      claims.push_back({distance, v, k, attribute});
    }
  }
  // Closest pairs are settled first. In "the deposit is $500 and the total $2,000", "total" lies 1
  // from $2,000 and 3 from $500, so it takes $2,000, and "deposit", at 2, takes $500.
  std::sort(claims.begin(), claims.end(), [](const Claim& a, const Claim& b) { return a.distance < b.distance; });
  std::vector<bool> value_done(found.size(), false);
  std::vector<std::size_t> token_used;
  for (const auto& cl : claims) {
    // One word names one amount and one amount takes one word; a further amount near the same word
    // stays unnamed unless a later pass helps it.
    if (value_done[cl.value] || std::find(token_used.begin(), token_used.end(), cl.token) != token_used.end()) continue;
    auto& c = found[cl.value];
    value_done[cl.value] = true;
    token_used.push_back(cl.token);
    if (cl.attribute.starts_with("price per ")) {
      // Adds the unit the word implied to the value too, so "USD 27" becomes "USD 27 per case" and
      // matches an amount written with its unit. The 10 is the length of "price per ".
      if (c.hit.value.find(" per ") == std::string::npos) c.hit.value += " per " + cl.attribute.substr(10);
      c.hit.attribute = cl.attribute;
    } else if (cl.attribute != "price" || c.hit.attribute.empty()) {
      c.hit.attribute = cl.attribute;  // an amount "per case" named only "price" stays "price per case"
    }
  }
  // An amount per month or year is what something costs at that rate ("Rent is €3,200
  // per month", "the agent told me €3,400 per month"), unless it is a loss or a saving.
  for (auto& c : found) {
    if (!c.needs_money_subject) continue;
    auto per = c.hit.value.find(" per ");
    // Subjects such as "budget" or "salary" stay as they are; only unnamed amounts and plain
    // prices gain the unit in their attribute.
    if (per == std::string::npos || (!c.hit.attribute.empty() && c.hit.attribute != "price")) continue;
    bool loss = false;
    for (std::size_t k = 0; k < t.size(); ++k)
      loss = loss || (clause[k] == c.clause && text::one_of(t[k].low, k_losses));
    // The substring begins with the space before "per", so the result reads "price per month".
    // This has to come before the passes for negated amounts, which copy the attribute set here.
    if (!loss) c.hit.attribute = "price" + c.hit.value.substr(per);
  }
  // "asked for $20,000, not $25,000": two amounts set against each other describe one
  // thing even when no word names it.
  for (std::size_t v = 0; v < found.size(); ++v) {
    if (!found[v].needs_money_subject || !found[v].hit.negated) continue;
    for (std::size_t u = 0; u < v; ++u) {
      auto& standing = found[u];
      if (!standing.needs_money_subject || standing.hit.negated || !standing.hit.attribute.empty()) continue;
      // Both amounts must have a unit or both must lack one; a monthly amount and a lump sum are
      // not put side by side. Once the pair is named, the negated amount takes no further partner
      // here.
      if (found[v].hit.attribute.empty() && (standing.hit.value.find(" per ") == std::string::npos) ==
                                                (found[v].hit.value.find(" per ") == std::string::npos)) {
        standing.hit.attribute = "amount";
        found[v].hit.attribute = "amount";
      }
    }
  }
  // A negated amount takes the unit and subject of the amount it contradicts: "$27.00
  // per case, not $28.50".
  for (std::size_t v = 0; v < found.size(); ++v) {
    auto& c = found[v];
    if (!c.needs_money_subject || !c.hit.negated || !c.hit.attribute.empty()) continue;
    for (std::size_t u = 0; u < v; ++u) {
      // All earlier amounts with a subject are visited, so the last of them gives the attribute,
      // while the unit comes from the first that has one. "USD 28.50" after "USD 27 per case"
      // becomes "USD 28.50 per case".
      if (found[u].needs_money_subject && !found[u].hit.attribute.empty()) {
        c.hit.attribute = found[u].hit.attribute;
        auto per = found[u].hit.value.find(" per ");
        if (per != std::string::npos && c.hit.value.find(" per ") == std::string::npos)
          c.hit.value += found[u].hit.value.substr(per);
      }
    }
  }

  // Several values for one subject in one sentence are alternatives or a list
  // ("3/26 or 3/27"), unless the sentence sets one against the other.
  bool contrast = false;
  for (std::size_t k = 0; k < t.size(); ++k) {
    const auto& w = t[k].low;
    if (w == "instead" || w == "rather" || w == "changed" || w == "moved" || w == "moves" || w == "pushed" ||
        w == "postponed" || w == "rescheduled" || w == "corrected")
      contrast = true;
  }
  for (const auto& c : found) contrast = contrast || c.hit.negated;
  for (std::size_t v = 0; v < found.size(); ++v) {
    auto& c = found[v];
    // No subject was found, so there is nothing the value could be a fact about.
    if (c.hit.attribute.empty()) continue;
    bool shared = false;
    for (std::size_t u = 0; u < found.size(); ++u) {
      // Compares normalised values, so the same date written in two ways is no conflict.
      if (u != v && found[u].hit.attribute == c.hit.attribute && found[u].hit.value != c.hit.value) shared = true;
    }
    // For "delivery on 3/26 or 3/27" both dates go, since nothing says which one holds. With
    // "moved from 3/26 to 3/27" both stay.
    if (shared && !contrast) continue;
    // A value stated twice for the same subject is reported once, with the display text and
    // position of its first mention.
    bool repeated = std::any_of(out.begin(), out.end(), [&](const ValueHit& h) {
      return h.attribute == c.hit.attribute && h.value == c.hit.value;
    });
    if (!repeated) out.push_back(c.hit);
  }
  return out;
}

}  // namespace qz
