/*
 * Finds the projects a mailbox talks about and which messages belong to each. Subjects and
 * sentences become terms, the phrases that might name something, and runs, the hashes of the short
 * word sequences a message contains. For each message subject_terms comes first, then
 * sentence_terms in rising sentence order, then finish_terms, and only then ProjectTracker::add.
 * cluster() brings the message lists of the terms up to date, picks those fit to name a project,
 * and merges or founds projects from them in order of strength. The resulting ProjectIndex then
 * answers which project a message or one of its sentences is about.
 */
#include "projects.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "dates.hpp"
#include "message.hpp"
#include "senders.hpp"

namespace qz {
using text::Token;

namespace {

// Nouns that can close a project phrase: phrase_terms looks for one of these and walks back over
// its modifiers. Several, such as "contract" and "project", are also in k_generic, so they can end
// a phrase but do not stand as a topic alone.
constexpr auto k_heads = std::to_array<std::string_view>(
    {"migration",   "review",         "renewal",     "integration",   "rollout",      "roll-out",      "launch",
     "upgrade",     "audit",          "programme",   "program",       "project",      "onboarding",    "deployment",
     "redesign",    "implementation", "pilot",       "refresh",       "rebrand",      "consolidation", "certification",
     "assessment",  "transition",     "replacement", "expansion",     "negotiation",  "tender",        "overhaul",
     "initiative",  "rewrite",        "renovation",  "refurbishment", "fit-out",      "relocation",    "festival",
     "conference",  "summit",         "gala",        "fundraiser",    "campaign",     "agreement",     "contract",
     "partnership", "acquisition",    "merger",      "lease",         "construction", "remodel",       "extension",
     "tour",        "fair",           "expo",        "retreat",       "offsite",      "hackathon",     "showcase",
     "awards",      "exhibition",     "study",       "survey",        "bid",          "rfp",           "overhaul",
     "buildout",    "build-out",      "makeover",    "revamp",        "relaunch",     "release",       "installation",
     "move",        "opening",        "recruitment", "search",        "website",      "app",           "portal",
     "residency",   "season",         "series",      "roadshow",      "drive",        "appeal"});

// A stopword ends a word run, cannot be a modifier or part of a capitalised run, and cannot begin
// or end a subject term.
constexpr auto k_stopwords = std::to_array<std::string_view>(
    {"a",      "an",     "the",   "and",    "or",      "but",     "of",      "to",      "in",     "on",      "at",
     "by",     "for",    "with",  "from",   "about",   "as",      "into",    "over",    "after",  "before",  "is",
     "are",    "was",    "were",  "be",     "been",    "being",   "am",      "i",       "we",     "you",     "he",
     "she",    "it",     "they",  "me",     "us",      "him",     "her",     "them",    "my",     "our",     "your",
     "his",    "its",    "their", "this",   "that",    "these",   "those",   "will",    "would",  "can",     "could",
     "should", "shall",  "may",   "might",  "must",    "do",      "does",    "did",     "have",   "has",     "had",
     "not",    "no",     "so",    "if",     "then",    "than",    "there",   "here",    "what",   "which",   "who",
     "when",   "where",  "why",   "how",    "all",     "any",     "each",    "every",   "some",   "also",    "just",
     "only",   "very",   "too",   "up",     "out",     "i'll",    "we'll",   "i'm",     "we're",  "you're",  "it's",
     "that's", "let's",  "i've",  "we've",  "i'd",     "we'd",    "don't",   "can't",   "won't",  "hi",      "hello",
     "dear",   "thanks", "thank", "please", "re",      "fw",      "fwd",     "yes",     "ok",     "okay",    "via",
     "per",    "vs",     "your",  "yours",  "see",     "got",     "get",     "new",     "now",    "still",   "again",
     "more",   "most",   "much",  "many",   "other",   "another", "same",    "both",    "either", "neither", "own",
     "such",   "until",  "while", "during", "through", "under",   "between", "without", "within", "s",       "t",
     "hey",    "cheers", "best",  "regards"});

// Words too common in mail to tell one topic from another. They are trimmed from both ends of a
// subject segment and left out of the words that tie terms to projects, so adding one here can
// both drop projects and keep others apart.
constexpr auto k_generic = std::to_array<std::string_view>(
    {"update",       "updates",    "question",     "questions",    "quick",        "request",     "follow",
     "followup",     "follow-up",  "next",         "steps",        "meeting",      "call",        "notes",
     "note",         "agenda",     "minutes",      "plan",         "planning",     "schedule",    "timeline",
     "status",       "report",     "summary",      "draft",        "final",        "revised",     "invoice",
     "quote",        "order",      "payment",      "confirmation", "reminder",     "reminders",   "change",
     "changes",      "delivery",   "appointment",  "details",      "info",         "information", "document",
     "documents",    "file",       "files",        "photos",       "photo",        "feedback",    "lunch",
     "coffee",       "intro",      "introduction", "welcome",      "urgent",       "important",   "fyi",
     "action",       "needed",     "required",     "approval",     "signature",    "invitation",  "invite",
     "accepted",     "declined",   "cancelled",    "canceled",     "moved",        "arrival",     "test",
     "acceptance",   "price",      "prices",       "pricing",      "case",         "kick-off",    "kickoff",
     "concepts",     "artwork",    "proofs",       "received",     "ready",        "shared",      "reply",
     "automatic",    "office",     "email",        "message",      "work",         "current",     "regarding",
     "commitment",   "today",      "tomorrow",     "week",         "month",        "year",        "day",
     "time",         "date",       "dates",        "contract",     "agreement",    "project",     "team",
     "staff",        "staffing",   "spring",       "summer",       "fall",         "autumn",      "winter",
     "run",          "list",       "sheet",        "packet",       "brief",        "check",       "help",
     "issue",        "problem",    "fix",          "access",       "account",      "login",       "password",
     "data",         "results",    "numbers",      "budget",       "costs",        "cost",        "estimate",
     "proposal",     "terms",      "offer",        "sale",         "deal",         "volunteers",  "shirts",
     "drawings",     "corrected",  "shoot",        "product",      "booth",        "load-in",     "exhibitor",
     "sizes",        "rev",        "shared",       "document",     "kegs",         "labels",      "label",
     "quality",      "priorities", "weekly",       "daily",        "monthly",      "hello",       "thanks",
     "re",           "punch",      "walk-in",      "wall",         "cooler",       "forklift",    "freight",
     "customs",      "weekend",    "morning",      "afternoon",    "evening",      "night",       "tonight",
     "invitation",   "event",      "events",       "calendar",     "sent",         "fwd",         "out",
     "away",         "holiday",    "holidays",     "leave",        "vacation",     "returned",    "undelivered",
     "mail",         "delivered",  "shipment",     "tracking",     "track",        "sale",        "off",
     "deals",        "newsletter", "news",         "issue",        "edition",      "digest",      "verify",
     "verification", "bank",       "ending",       "security",     "alert",        "receipt",     "receipts",
     "ordered",      "items",      "item",         "new",          "installation", "inspection",  "permit",
     "moved?",       "site",       "visit",        "trip"});

// Words before a head noun that do not name a project ("the final review").
constexpr auto k_stop_modifiers = std::to_array<std::string_view>(
    {"new",      "next",    "final",    "first",   "last",      "full",     "whole",    "entire",     "same",
     "initial",  "current", "upcoming", "planned", "proposed",  "big",      "small",    "quick",      "short",
     "long",     "overall", "main",     "second",  "third",     "pending",  "ongoing",  "successful", "detailed",
     "further",  "another", "other",    "more",    "ready",     "annual",   "big",      "recent",     "actual",
     "real",     "whole",   "good",     "great",   "huge",      "major",    "minor",    "possible",   "potential",
     "previous", "revised", "signed",   "draft",   "corrected", "updated",  "original", "latest",     "early",
     "late",     "formal",  "special",  "current", "different", "separate", "single",   "specific"});

// Built on the first call and kept for the life of the program, as are the two sets below.
const text::WordSet& stopwords() {
  static const text::WordSet set(k_stopwords);
  return set;
}
const text::WordSet& generic_words() {
  static const text::WordSet set(k_generic);
  return set;
}
const text::WordSet& heads() {
  static const text::WordSet set(k_heads);
  return set;
}
bool stopword(std::string_view w) { return stopwords().contains(w); }
bool generic(std::string_view w) { return generic_words().contains(w) || stopword(w); }

// At least one digit and one letter within 2 to 12 bytes: "kw-400" passes, "400" and "saltmarsh"
// do not. Other characters are let through, which is what admits the hyphen.
bool code_like(std::string_view w) {
  bool digit = false, alpha = false;
  for (char c : w) {
    if (text::is_digit(c)) digit = true;
    else if (std::isalpha(static_cast<unsigned char>(c))) alpha = true;
  }
  return digit && alpha && w.size() >= 2 && w.size() <= 12;
}

bool year_word(std::string_view w) {
  return w.size() == 4 && text::all_digits(w) && (w.starts_with("19") || w.starts_with("20"));
}

// Keeps "March review" or "Monday launch" from being taken for a project's name.
bool calendar_word(const Token& t) { return month_named(t) != 0 || weekday_named(t.low) >= 0; }

// Decides whether a word may stand before a head noun. Of plain numbers only a year passes, so
// "2025 audit" is a phrase and "12 audit" is not.
bool modifier_token(const Token& t) {
  const auto& w = t.low;
  if (w.size() < 2 || stopword(w) || text::one_of(w, k_stop_modifiers) || calendar_word(t)) return false;
  if (text::all_digits(w)) return year_word(w);
  // Bytes from 0x80 up belong to UTF-8 sequences and are accepted, so accented words qualify; a
  // dot, slash or apostrophe disqualifies the word.
  for (char c : w) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || static_cast<unsigned char>(c) >= 0x80))
      return false;
  }
  return true;
}

// Token a must come before b. At least one space and nothing else may lie between them, so a comma
// keeps "Taproom, expansion" from being read as one phrase.
bool only_spaces(std::string_view s, const Token& a, const Token& b) {
  auto gap = s.substr(a.end, b.start - a.end);
  return !gap.empty() && gap.find_first_not_of(' ') == std::string_view::npos;
}

// 0xC3 is the first byte of the two-byte UTF-8 letters from U+00C0 to U+00FF, so a word starting
// with "É" counts. Codes count in either case.
bool capital_word(std::string_view s, const Token& t) {
  auto c = static_cast<unsigned char>(s[t.start]);
  return (c >= 'A' && c <= 'Z') || (c == 0xC3 && t.start + 1 < s.size()) || code_like(t.low);
}

// Both ends are included. The words are joined by one space whatever the text had, because
// add_runs hashes word runs in that same form and the two hashes must agree.
std::string joined(const std::vector<Token>& t, std::size_t a, std::size_t b) {
  std::string key;
  for (std::size_t k = a; k <= b; ++k) key += (key.empty() ? "" : " ") + t[k].low;
  return key;
}

// A message names a handful of topics; past these many terms and word runs it is
// noise, and keeping more would only cost memory.
constexpr std::size_t k_most_terms = 4000;
// Checked only when add_runs starts, so the text that crosses the limit is still taken in whole.
constexpr std::size_t k_most_runs = 40000;

// Past the limit a term is dropped silently. Subject terms carry sentence -1; position is the byte
// offset of the term in its text and decides which project a sentence names first.
void add_term(TopicTerms& out, std::string key, std::string written, TermKind kind, bool in_subject, bool capitalised,
              int sentence, std::size_t words, std::size_t position = 0) {
  if (out.terms.size() >= k_most_terms) return;
  TermOccurrence o;
  o.position = static_cast<std::uint32_t>(position);
  o.hash = term_hash(key);
  o.key = std::move(key);
  o.written = std::move(written);
  o.kind = kind;
  o.in_subject = in_subject;
  o.capitalised = capitalised;
  o.sentence = sentence;
  // Capped so that a longer count does not wrap around in the single byte.
  o.words = static_cast<std::uint8_t>(std::min<std::size_t>(words, 255));
  out.terms.push_back(std::move(o));
}

// Records each sequence of one to four words that has no stopword or punctuation inside. "taproom
// expansion estimate" gives six hashes: three single words, two pairs and the triple. These, and
// not the terms, decide later which messages contain a phrase, so a mention counts even where no
// term was made of it.
void add_runs(std::string_view s, const std::vector<Token>& t, TopicTerms& out) {
  if (out.runs.size() >= k_most_runs) return;
  std::size_t run_start = 0;
  // The extra pass at k == t.size() closes the last run.
  for (std::size_t k = 0; k <= t.size(); ++k) {
    // The first word of a run needs no check of the gap before it; each later one must follow its
    // neighbour after spaces only.
    bool content = k < t.size() && !stopword(t[k].low) && (k == run_start || only_spaces(s, t[k - 1], t[k]));
    if (k < t.size() && content) continue;
    // the run is [run_start, k): the hashes of "w1", "w1 w2", ... grow word by word
    for (std::size_t a = run_start; a < k; ++a) {
      std::uint64_t h = term_hash(t[a].low);
      out.runs.push_back(h);
      // Four words is also the longest phrase that phrase_terms builds, so lowering this would
      // leave its longest phrases without messages.
      for (std::size_t b = a + 1; b < k && b < a + 4; ++b) {
        h = term_hash_more(term_hash_more(h, " "), t[b].low);
        out.runs.push_back(h);
      }
    }
    // A word that broke the run through punctuation starts the next one; a stopword is skipped.
    run_start = (k < t.size() && !stopword(t[k].low)) ? k : k + 1;
  }
}

// "<modifier> <head>" phrases and runs of capitalised words.
void phrase_terms(std::string_view s, const std::vector<Token>& t, bool in_subject, int sentence, TopicTerms& out) {
  // Starts at the second word, since a head noun without a modifier names nothing.
  for (std::size_t h = 1; h < t.size(); ++h) {
    if (!heads().contains(t[h].low)) continue;
    std::size_t first = h;
    // Takes at most three modifiers, stopping at the first word that does not qualify or is not
    // joined by spaces.
    while (first > 0 && h - first < 3 && modifier_token(t[first - 1]) && only_spaces(s, t[first - 1], t[first]))
      --first;
    // Every shorter ending is kept too: "platform database migration" also yields "database
    // migration", so a message using the short form can be matched.
    for (std::size_t m = first; m < h; ++m) {
      // A capital on the first word of a sentence proves nothing, and subjects are often
      // capitalised throughout, so neither counts as a sign of a name.
      bool capitalised = !in_subject && m > 0 && capital_word(s, t[m]);
      add_term(out, joined(t, m, h), std::string(s.substr(t[m].start, t[h].end - t[m].start)), TermKind::head,
               in_subject, capitalised, sentence, h - m + 1, t[m].start);
    }
  }
  std::size_t k = 0;
  while (k < t.size()) {
    if (!capital_word(s, t[k]) || calendar_word(t[k]) || stopword(t[k].low)) {
      ++k;
      continue;
    }
    // Extends the run to at most four words; calendar words and stopwords end it even when
    // capitalised.
    std::size_t e = k;
    while (e + 1 < t.size() && e + 1 < k + 4 && only_spaces(s, t[e], t[e + 1]) && capital_word(s, t[e + 1]) &&
           !calendar_word(t[e + 1]) && !stopword(t[e + 1].low))
      ++e;
    bool capitalised = !in_subject && k > 0;
    if (e > k) {
      add_term(out, joined(t, k, e), std::string(s.substr(t[k].start, t[e].end - t[k].start)), TermKind::proper,
               in_subject, capitalised, sentence, e - k + 1, t[k].start);
    }
    // Single names and codes: "Saltmarsh", "KW-400".
    for (std::size_t x = k; x <= e; ++x) {
      bool code = code_like(t[x].low);
      // In a sentence a single name must have three bytes or more and not be the first word, whose
      // capital is mere grammar. In a subject only codes are taken here, and a code is taken
      // anywhere.
      if ((x > 0 && !in_subject && t[x].low.size() >= 3) || code)
        add_term(out, t[x].low, std::string(s.substr(t[x].start, t[x].end - t[x].start)), TermKind::proper, in_subject,
                 (x > 0 && !in_subject) || code, sentence, 1, t[x].start);
    }
    k = e + 1;
  }
}

}  // namespace

// The FNV-1a step, continued from an earlier hash. Hashing "beer", then " ", then "festival" gives
// the same value as hashing "beer festival" at once, which is what lets add_runs grow a run word
// by word and still match whole keys.
std::uint64_t term_hash_more(std::uint64_t h, std::string_view more) {
  for (char c : more) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

std::uint64_t term_hash(std::string_view key) { return term_hash_more(1469598103934665603ull, key); }

// Peels off tags and reply prefixes, records the thread name, then cuts what is left into segments
// and takes terms from each. Its terms have sentence -1, so it must run before sentence_terms for
// the list to stay sorted by sentence.
void subject_terms(std::string_view subject, TopicTerms& out) {
  std::string raw(subject);
  // Tags: "[Copper Kettle] Exhibitor packet"
  std::string_view rest = text::trim(raw);
  // Tags and prefixes may alternate, as in "Re: [Copper Kettle] Fwd: Exhibitor packet". Each round
  // shortens the text or leaves the loop, so it ends.
  while (true) {
    auto s = text::trim(rest);
    auto colon = s.find(':');
    if (!s.empty() && s.front() == '[') {
      auto close = s.find(']');
      // A bracket that never closes, or closes only after byte 60, is treated as ordinary subject
      // text.
      if (close == std::string_view::npos || close > 60) break;
      auto tag = s.substr(1, close - 1);
      auto t = text::tokenize(tag);
      if (!t.empty()) {
        add_term(out, joined(t, 0, t.size() - 1), std::string(tag), t.size() > 1 ? TermKind::proper : TermKind::subject,
                 true, true, -1, t.size());
        // The tag is cut off below, so its words must be counted here or its term would have no
        // messages.
        add_runs(tag, t, out);
      }
      rest = s.substr(close + 1);
      continue;
    }
    if (colon != std::string_view::npos && colon < 24) {
      auto stripped = strip_subject_prefixes(s);
      if (stripped.size() < s.size()) {
        raw = stripped;
        // rest was a view into raw, whose text has just been replaced, so it has to be pointed at
        // the new text.
        rest = raw;
        continue;
      }
    }
    break;
  }
  std::string core(text::trim(rest));
  // Without prefixes and tags, "Re: Gala sound" and "Gala sound" share one thread name. The
  // tracker uses it to count separate conversations and to bring stray replies home.
  out.thread = text::fold(strip_subject_prefixes(core));
  // Segments: "Taproom expansion - estimate and schedule" → two.
  std::vector<std::string_view> segments;
  std::string_view c = core;
  std::size_t start = 0;
  // Runs one step past the last character so that the final segment is cut like the others.
  for (std::size_t i = 0; i <= c.size(); ++i) {
    bool cut = i == c.size();
    std::size_t skip = 1;
    if (!cut) {
      // The dash needs a space on each side, so "fit-out" stays whole.
      if (c.compare(i, 3, " - ") == 0) skip = 3, cut = true;
      else if (c.compare(i, 5, " \xE2\x80\x93 ") == 0) skip = 5, cut = true;
      else if (c[i] == ':' || c[i] == '|' || c[i] == '(' || c[i] == ')' || c[i] == ',' || c[i] == '?' || c[i] == '!' ||
               c[i] == '+' || c[i] == '@' || c[i] == '/')
        cut = true;
    }
    if (!cut) continue;
    if (i > start) segments.push_back(c.substr(start, i - start));
    start = i + skip;
    // The loop's own increment then lands on the first character after the separator.
    i = start - 1;
  }
  for (auto seg : segments) {
    auto t = text::tokenize(seg);
    // Generic words at either end ("... plan", "Quick update on ...") are not the topic.
    std::size_t a = 0, b = t.size();
    while (a < b && generic(t[a].low) && !code_like(t[a].low)) ++a;
    while (b > a && generic(t[b - 1].low) && !code_like(t[b - 1].low)) --b;
    // Takes every sequence of one to three words in the trimmed part. "Taproom expansion" gives
    // "taproom", "taproom expansion" and "expansion"; a segment such as "estimate and schedule" is
    // trimmed to nothing and gives none.
    for (std::size_t x = a; x < b; ++x) {
      for (std::size_t y = x; y < b && y < x + 3; ++y) {
        bool distinctive = false;
        for (std::size_t z = x; z <= y; ++z) distinctive = distinctive || !generic(t[z].low);
        // One distinctive word is enough, so a generic word may stay inside or at an end, but a
        // stopword may only stand in the middle.
        if (!distinctive || stopword(t[x].low) || stopword(t[y].low)) continue;
        add_term(out, joined(t, x, y), std::string(seg.substr(t[x].start, t[y].end - t[x].start)), TermKind::subject,
                 true, false, -1, y - x + 1);
      }
    }
    // Both calls get all the tokens, not the trimmed range, so a generic word at the edge can
    // still be part of a phrase or a run.
    phrase_terms(seg, t, true, -1, out);
    add_runs(seg, t, out);
  }
}

// Call with rising index values: project_for searches the terms by binary search on the sentence
// number. Quoted text still yields terms, so a sentence there can be tied to a project, but it
// does not count as a mention.
void sentence_terms(std::string_view sentence, const std::vector<Token>& t, int index, bool quoted, TopicTerms& out) {
  if (t.empty()) return;
  phrase_terms(sentence, t, false, index, out);
  // What a reply quotes is counted where it was written.
  if (!quoted) add_runs(sentence, t, out);
}

// Must follow the last add_runs for the message. The tracker looks runs up by binary search, which
// needs them sorted, and removing repeats lets it visit each hash once per message.
void finish_terms(TopicTerms& out) {
  std::sort(out.runs.begin(), out.runs.end());
  out.runs.erase(std::unique(out.runs.begin(), out.runs.end()), out.runs.end());
}

// Lists the message's projects with the best guess first: those its subject names, then those its
// sentences name, then those it belongs to without naming them, such as through a reply. An
// artifact beyond the index gives an empty list.
std::vector<std::size_t> ProjectIndex::projects_of(std::size_t artifact, const TopicTerms& terms) const {
  std::vector<std::size_t> order;
  if (artifact >= member_of.size()) return order;
  const auto& mine = member_of[artifact];
  if (mine.empty()) return order;
  for (bool subject : {true, false}) {
    for (const auto& o : terms.terms) {
      if (o.in_subject != subject) continue;
      auto it = project_of_term.find(o.hash);
      // A term may point to a project this message was not put in; only the message's own projects
      // are listed.
      if (it == project_of_term.end() || std::find(mine.begin(), mine.end(), it->second) == mine.end()) continue;
      if (std::find(order.begin(), order.end(), it->second) == order.end()) order.push_back(it->second);
    }
  }
  for (auto p : mine) {
    if (std::find(order.begin(), order.end(), p) == order.end()) order.push_back(p);
  }
  return order;
}

// Works out the message's leading project itself. A caller asking about many sentences can do that
// once and use the overload that takes it.
std::size_t ProjectIndex::project_for(std::size_t artifact, const TopicTerms& terms, int sentence) const {
  auto order = projects_of(artifact, terms);
  return project_for(artifact, terms, sentence, order.empty() ? none : order.front());
}

// A negative sentence, or one that names none of the message's projects, gets primary. A message
// without projects gets none, whatever primary says.
std::size_t ProjectIndex::project_for(std::size_t artifact, const TopicTerms& terms, int sentence,
                                      std::size_t primary) const {
  if (artifact >= member_of.size() || member_of[artifact].empty()) return none;
  const auto& mine = member_of[artifact];
  if (sentence >= 0) {
    // The project named first in the sentence. Terms are kept in sentence order.
    std::size_t best = none;
    std::uint32_t best_position = 0;
    auto first = std::lower_bound(terms.terms.begin(), terms.terms.end(), sentence,
                                  [](const TermOccurrence& o, int s) { return o.sentence < s; });
    for (auto it_o = first; it_o != terms.terms.end() && it_o->sentence == sentence; ++it_o) {
      const auto& o = *it_o;
      // All terms of the sentence are looked at, because phrases with a head noun are recorded
      // before capitalised runs and so the list is not in order of position. At equal positions
      // the one recorded first stays.
      if (best != none && o.position >= best_position) continue;
      auto it = project_of_term.find(o.hash);
      if (it == project_of_term.end() || std::find(mine.begin(), mine.end(), it->second) == mine.end()) continue;
      best = it->second;
      best_position = o.position;
    }
    if (best != none) return best;
  }
  return primary;
}

namespace {

// Keeps at most six spellings of a term. A seventh is ignored, while those already held go on
// counting.
void add_form(std::vector<std::pair<std::string, int>>& forms, const std::string& form) {
  for (auto& [f, n] : forms) {
    if (f == form) {
      ++n;
      return;
    }
  }
  if (forms.size() < 6) forms.emplace_back(form, 1);
}

// Reduces a key to the words that can tie it to other terms: "copper kettle beer festivals" gives
// copper, kettle and beer. The result is empty when a key has only head nouns, generic words and
// stopwords.
std::vector<std::string> content_words(std::string_view key) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < key.size()) {
    auto j = key.find(' ', i);
    if (j == std::string_view::npos) j = key.size();
    std::string w(key.substr(i, j - i));
    // Drops a plural "s" before the word lists are asked, so "festivals" is recognised as the head
    // noun "festival". Words of three bytes or fewer and those ending in "ss" are left as they
    // are.
    if (w.size() > 3 && w.back() == 's' && !w.ends_with("ss")) w.pop_back();
    if (!generic(w) && !heads().contains(w)) out.push_back(w);
    i = j + 1;
  }
  return out;
}

// Unlike content_words it leaves nothing out, as cluster() has to test each word of a key against
// people's names.
std::vector<std::string> all_words(std::string_view key) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < key.size()) {
    auto j = key.find(' ', i);
    if (j == std::string_view::npos) j = key.size();
    out.emplace_back(key.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// Both inputs must be ascending and free of repeats, and the result is too. With x = {1, 4} and y
// = {2, 4, 7} it returns {1, 2, 4, 7} and puts 2 and 7 in added, which may be null.
std::vector<std::uint32_t> sorted_union(const std::vector<std::uint32_t>& x, const std::vector<std::uint32_t>& y,
                                        std::vector<std::uint32_t>* added) {
  std::vector<std::uint32_t> out;
  out.reserve(x.size() + y.size());
  std::size_t i = 0, j = 0;
  while (i < x.size() || j < y.size()) {
    if (j == y.size() || (i < x.size() && x[i] < y[j])) out.push_back(x[i++]);
    else if (i == x.size() || y[j] < x[i]) {
      if (added) added->push_back(y[j]);
      out.push_back(y[j++]);
    } else {
      out.push_back(x[i++]);
      ++j;
    }
  }
  return out;
}

}  // namespace

std::string ProjectTracker::Stats::best_written() const {
  // Subject spellings are used only when no sentence has the term, since capitals in a subject say
  // less about how a name is written.
  const auto& forms = written.empty() ? written_subject : written;
  std::string best;
  int count = -1;
  for (const auto& [form, n] : forms) {
    // capitals beyond the first letter show a name as its writer spells it
    bool inner_capitals = std::any_of(form.begin() + 1, form.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    // "KegWorks rollout" written once scores 2 + 3 = 5 and beats "kegworks rollout" written twice
    // at 4. Equal scores go to the spelling that sorts first, so the order of arrival does not
    // matter.
    int score = n * 2 + (inner_capitals ? 3 : 0);
    if (score > count || (score == count && form < best)) {
      best = form;
      count = score;
    }
  }
  return text::capitalise(best);
}

// Keeps a pointer to terms, not a copy: the caller must keep the object alive, in place and
// unchanged for as long as the tracker is used. Messages are numbered in the order they are added.
void ProjectTracker::add(const TopicTerms& terms) {
  auto a = static_cast<std::uint32_t>(artifacts_.size());
  artifacts_.push_back(&terms);
  // If two messages carry the same id, the first keeps it.
  if (!terms.message_id.empty()) by_id_.emplace(terms.message_id, a);
  auto thread = term_hash(terms.thread);
  for (const auto& o : terms.terms) {
    auto [it, inserted] = stats_.try_emplace(o.hash);
    auto& s = it->second;
    if (inserted) {
      s.key = o.key;
      s.kind = o.kind;
      s.words = o.words;
      s.first_seen = a;
      // Remembered until update_postings, which has to look for this term in the messages that
      // came before it.
      fresh_.push_back(o.hash);
    }
    // The kind only ever rises, from subject to proper to head, so one clear use of a phrase
    // settles how it is treated from then on.
    if (o.kind == TermKind::head) s.kind = TermKind::head;
    else if (o.kind == TermKind::proper && s.kind == TermKind::subject) s.kind = TermKind::proper;
    // Automated mail makes a term known and can raise its kind, but has no say in its spelling,
    // its capitals or its number of threads.
    if (terms.automated) continue;
    s.capitalised = s.capitalised || o.capitalised;
    add_form(o.in_subject ? s.written_subject : s.written, o.written);
    // Counts different subject threads only as far as 2, since cluster() asks just for none, one
    // or several; remembering one thread is enough for that.
    if (o.in_subject && s.threads < 2 && (s.threads == 0 || s.thread != thread)) {
      s.thread = thread;
      ++s.threads;
    }
  }
}

// Brings each term's list of messages up to date from the runs of the messages added since the
// last call, and searches older messages for terms that are new. cluster() calls it before it
// reads any list or count.
void ProjectTracker::update_postings() {
  const std::size_t n = artifacts_.size();
  auto note = [&](std::uint64_t h, std::uint32_t a) {
    auto it = stats_.find(h);
    if (it == stats_.end()) return;
    auto& s = it->second;
    // Keeps each list ascending and free of repeats, as sorted_union requires. It also means
    // messages must be offered in rising order, or the late ones would be dropped.
    if (!s.artifacts.empty() && s.artifacts.back() >= a) return;
    s.artifacts.push_back(a);
    // Automated messages are listed but do not count, so a term needs two messages of other mail
    // to become a candidate. The flag stays set, and so the hash is queued only once.
    if (!artifacts_[a]->automated) ++s.df;
    if (s.df >= 2 && !s.candidate) {
      s.candidate = true;
      candidates_.push_back(h);
    }
  };
  std::size_t old_runs = 0;
  for (std::size_t a = 0; a < indexed_; ++a) old_runs += artifacts_[a]->runs.size();
  // Terms first seen now may be in older messages too: look them up there, one by one
  // when they are few, else in one pass over every message's words.
  bool rebuild = indexed_ > 0 && fresh_.size() * indexed_ * 10 > old_runs;
  // With 50 new terms, 1000 indexed messages and 400,000 old runs, 50 × 1000 × 10 = 500,000
  // exceeds the runs, so one pass over everything is taken as cheaper. On the first call nothing
  // is indexed and the other branch handles all messages.
  if (rebuild) {
    for (auto& [h, s] : stats_) {
      // Lists must be empty before a full pass, or the check in note would refuse the older
      // messages. Candidate flags are kept, so no term is queued again.
      s.artifacts.clear();
      s.df = 0;
    }
    for (std::size_t a = 0; a < n; ++a) {
      for (auto h : artifacts_[a]->runs) note(h, static_cast<std::uint32_t>(a));
    }
  } else {
    // Older messages are searched before the new ones are read below, which keeps the lists
    // ascending.
    for (auto h : fresh_) {
      auto first = stats_[h].first_seen;
      for (std::uint32_t a = 0; a < first && a < indexed_; ++a) {
        const auto& runs = artifacts_[a]->runs;
        if (std::binary_search(runs.begin(), runs.end(), h)) note(h, a);
      }
    }
    for (std::size_t a = indexed_; a < n; ++a) {
      for (auto h : artifacts_[a]->runs) note(h, static_cast<std::uint32_t>(a));
    }
  }
  fresh_.clear();
  indexed_ = n;
}

// Builds the whole index anew on each call, while the term statistics, remembered titles and
// organisation checks carry over. After choosing seeds it goes from strong evidence to weak:
// phrases first, then a project's single names, then reply links, then equal subjects. Each step
// builds on the memberships set by those before.
ProjectIndex ProjectTracker::cluster(const KnownNames& names) {
  update_postings();
  ProjectIndex index;
  const std::size_t n = artifacts_.size();
  index.member_of.assign(n, {});
  auto person_word = [&](std::string_view w) { return names.person_words.contains(text::fold(w)); };
  // Whether a term is an organisation's name: checked against each organisation once,
  // as organisations only ever come.
  auto org_name = [&](Stats& s) {
    // The answer yes is final. Otherwise the search goes on from the first domain not yet
    // compared, so org_domains may only grow at its end between calls.
    if (s.organisation) return true;
    auto written = s.best_written();
    std::string letters;
    for (char c : text::fold(written)) {
      if (std::isalnum(static_cast<unsigned char>(c))) letters.push_back(c);
    }
    for (; s.organisations_checked < names.org_domains.size(); ++s.organisations_checked) {
      const auto& d = names.org_domains[s.organisations_checked];
      if (letters.empty() || d.front() != letters.front()) continue;
      // "Strukt 7 rollout" at strukt.test: the organisation's name and more is a thing of
      // theirs, not their name
      auto space = written.find(' ');
      if (space != std::string::npos && !has_legal_form(written) &&
          text::fold(std::string_view(written).substr(0, space)) == d.substr(0, d.find('.')))
        continue;
      // "Cascade" for cascadebev.com
      if (name_fits_domain(written, d) ||
          (letters.size() >= 4 && written.find(' ') == std::string::npos && d.starts_with(letters))) {
        s.organisation = true;
        break;
      }
    }
    return s.organisation;
  };
  // Seeds: what may name a project.
  struct Seed {
    std::uint64_t hash;
    Stats* stats;
    int priority;
  };
  std::vector<Seed> seeds;
  for (auto h : candidates_) {
    // The seeds below keep pointers to these elements; an unordered_map does not move its elements
    // when it grows.
    auto& s = stats_[h];
    if (s.written.empty() && s.written_subject.empty()) continue;  // only in automated mail
    if (!s.words_cached) {
      s.content = content_words(s.key);
      s.words_cached = true;
    }
    bool names_person = false;
    // One word that belongs to a person's name rules out the whole term, whatever its kind.
    for (const auto& w : all_words(s.key)) names_person = names_person || person_word(w);
    if (names_person) continue;
    // Lower is stronger: 0 for a phrase with a head noun, 1 for a capitalised name of several
    // words, 2 for a term used in two or more subject threads. The organisation test comes last in
    // each condition because it is the costly one; head phrases skip it.
    int priority = -1;
    if (s.kind == TermKind::head) priority = 0;
    else if (s.kind == TermKind::proper && s.words >= 2 && s.capitalised &&
             !names.person_names.contains(text::fold(s.key)) && !s.content.empty() && !org_name(s))
      priority = 1;
    else if (s.threads >= 2 && !s.content.empty() &&
             (s.words >= 2 || code_like(s.key) || (s.capitalised && s.key.size() >= 4)) && !org_name(s))
      priority = 2;
    // A thread of three messages or more under one distinctive subject names what it is
    // about even when nothing else does: "Strukt 7 rollout - training dates".
    else if (s.kind == TermKind::subject && !s.written_subject.empty() && s.threads == 1 && s.df >= 3 && s.words >= 2 &&
             !s.content.empty() && !org_name(s))
      priority = 3;
    if (priority >= 0) seeds.push_back({h, &s, priority});
  }
  // Order decides the outcome, since early seeds found projects and later ones may join them. At
  // equal strength and message count the longer phrase comes first, so "copper kettle beer
  // festival" is there for "beer festival" to join. The key as last resort keeps the result
  // repeatable.
  std::sort(seeds.begin(), seeds.end(), [](const Seed& x, const Seed& y) {
    const auto& a = *x.stats;
    const auto& b = *y.stats;
    if (x.priority != y.priority) return x.priority < y.priority;
    if (a.df != b.df) return a.df > b.df;
    if (a.words != b.words) return a.words > b.words;
    if (a.first_seen != b.first_seen) return a.first_seen < b.first_seen;
    return a.key < b.key;
  });

  struct Building {
    std::string key, title, head;
    std::vector<std::string> words;
    std::vector<std::uint32_t> artifacts;  // sorted
  };
  std::vector<Building> building;
  std::unordered_map<std::string, std::vector<std::size_t>> by_word, by_head;
  // One counter per project, in step with building, and all zero between seeds. Only the projects
  // in touched are reset, which avoids clearing the whole list for each seed.
  std::vector<std::uint32_t> shared(0);
  std::vector<std::size_t> touched;
  // The one place that adds messages to a project. Only those not yet held are passed on to
  // member_of, so both sides agree and no message lists a project twice.
  auto add_to = [&](std::size_t p, const std::vector<std::uint32_t>& arts) {
    std::vector<std::uint32_t> added;
    building[p].artifacts = sorted_union(building[p].artifacts, arts, &added);
    for (auto a : added) index.member_of[a].push_back(p);
  };
  // Tells whether a single word is itself a name or a code. Sharing such a word is strong enough
  // to join two terms even when they have no message in common.
  auto proper_word = [&](const std::string& w) {
    auto it = stats_.find(term_hash(w));
    return it != stats_.end() && it->second.kind == TermKind::proper && (it->second.capitalised || code_like(w));
  };
  for (const auto& seed : seeds) {
    const auto& s = *seed.stats;
    // How many of its messages each project already holds.
    touched.clear();
    for (auto a : s.artifacts) {
      for (auto p : index.member_of[a]) {
        if (shared[p]++ == 0) touched.push_back(p);
      }
    }
    std::size_t target = ProjectIndex::none;
    auto consider = [&](std::size_t p) {
      // The lowest index that qualifies wins, which is the strongest seed's project, so the order
      // in which projects are offered does not matter.
      if (target != ProjectIndex::none && target <= p) return;
      bool common = false, common_name = false;
      for (const auto& w : s.content) {
        if (std::find(building[p].words.begin(), building[p].words.end(), w) != building[p].words.end()) {
          common = true;
          common_name = common_name || proper_word(w);
        }
      }
      std::size_t overlap = shared[p];
      // A phrase with its own head noun ("security review" beside "platform migration")
      // is a project of its own however often the two meet; only another wording of
      // the same name joins it: "beer festival", "Saltmarsh launch".
      bool nested = building[p].key.ends_with(" " + s.key) || s.key.ends_with(" " + building[p].key);
      // Two names that only ever come together ("Office move - Merchants Quay lease")
      // are one project under two names.
      bool together = overlap == s.artifacts.size() && overlap == building[p].artifacts.size() && overlap >= 2;
      // A phrase only ever met in the bodies of messages whose subjects name one project
      // ("the design review" under "Laval app redesign - API") is a part of it, not a
      // project beside it.
      bool inside = overlap == s.artifacts.size() && s.written_subject.empty() &&
                    std::all_of(s.artifacts.begin(), s.artifacts.end(), [&](std::uint32_t a) {
                      return artifacts_[a]->thread.find(text::fold(building[p].key)) != std::string::npos;
                    });
      // For a weaker seed found in 6 messages, 3 shared ones are enough if the two also share a
      // word, and 4 are needed if they do not. A shared name or code joins them with no overlap at
      // all. A head phrase never joins on partial overlap alone.
      bool joins = seed.priority == 0 ? nested || (common && overlap > 0) || common_name || together || inside
                                      : common_name || (overlap * 2 >= s.artifacts.size() &&
                                                        (common || overlap * 3 >= s.artifacts.size() * 2));
      if (joins) target = p;
    };
    for (auto p : touched) consider(p);
    // touched holds only projects with a message in common. The lookups by word and by last word
    // add those that may join on a shared name or a nested key without one.
    for (const auto& w : s.content) {
      if (auto it = by_word.find(w); it != by_word.end()) {
        for (auto p : it->second) consider(p);
      }
    }
    auto head = s.key.substr(s.key.rfind(' ') == std::string::npos ? 0 : s.key.rfind(' ') + 1);
    if (auto it = by_head.find(head); it != by_head.end()) {
      for (auto p : it->second) consider(p);
    }
    // Must come after the last consider, which reads these counters, and before the next seed.
    for (auto p : touched) shared[p] = 0;
    if (target == ProjectIndex::none) {
      Building b;
      // A title once given to a term is used again on later calls, so a project does not change
      // its name when other spellings become more frequent.
      auto remembered = titles_.find(seed.hash);
      b.title = remembered != titles_.end() ? remembered->second : s.best_written();
      titles_.emplace(seed.hash, b.title);
      b.key = text::lower(b.title);
      b.words = s.content;  // the name's own words tie other terms to it
      b.head = head;
      std::size_t p = building.size();
      building.push_back(std::move(b));
      // Grows with building, as the counters are indexed by project number.
      shared.push_back(0);
      for (const auto& w : building[p].words) by_word[w].push_back(p);
      by_head[head].push_back(p);
      index.project_of_term[seed.hash] = p;
      add_to(p, s.artifacts);
      continue;
    }
    add_to(target, s.artifacts);
    // The term now points to the project it joined, so a sentence using the other wording is still
    // matched to it.
    index.project_of_term[seed.hash] = target;
  }
  // Names and codes of a project bring in the messages that mention them alone:
  // "Re: Product shoot for Saltmarsh".
  for (std::size_t p = 0; p < building.size(); ++p) {
    for (const auto& w : building[p].words) {
      auto h = term_hash(w);
      auto it = stats_.find(h);
      if (it == stats_.end() || it->second.kind != TermKind::proper || it->second.artifacts.empty()) continue;
      // An ordinary word, even one taken from the project's name, must not pull in messages; it
      // has to be a code or have been seen as a capitalised name.
      if (!(code_like(w) || it->second.capitalised)) continue;
      // Among 30 messages a word may occur in up to 12: 12 × 3 = 36 is not above 30 + 6, while 13
      // × 3 = 39 is.
      if (it->second.artifacts.size() * 3 > n + 6) continue;  // too common to tell projects apart
      // An organisation's name ("Orbitline" of orbitline.example) says who, not which project.
      if (org_name(it->second)) continue;
      add_to(p, it->second.artifacts);
      // When two projects share a word, both receive its messages, but the word itself keeps
      // pointing to the earlier project.
      index.project_of_term.try_emplace(h, p);
    }
  }
  // Replies belong where what they answer belongs.
  for (std::size_t a = 0; a < n; ++a) {
    if (!index.member_of[a].empty()) continue;
    for (const auto& ref : artifacts_[a]->references) {
      auto it = by_id_.find(ref);
      // Only an earlier message that already has a project counts. As messages are visited in
      // order, a chain of replies is filled in one pass: 1 takes its project from 0, then 2 from
      // 1.
      if (it == by_id_.end() || it->second >= a || index.member_of[it->second].empty()) continue;
      for (auto p : std::vector<std::size_t>(index.member_of[it->second])) add_to(p, {static_cast<std::uint32_t>(a)});
      break;
    }
  }
  // So do later messages under the same subject whose reply headers point elsewhere:
  // "Re: Gala sound - quote" answering a message this mailbox never saw.
  std::unordered_map<std::string_view, std::size_t> thread_home;
  for (std::size_t a = 0; a < n; ++a) {
    const auto& thread = artifacts_[a]->thread;
    if (thread.empty() || artifacts_[a]->automated) continue;
    if (!index.member_of[a].empty()) {
      // The first message with a project speaks for its thread. Only later ones inherit from it;
      // an earlier message without a project stays as it is.
      thread_home.try_emplace(thread, a);
      continue;
    }
    auto it = thread_home.find(thread);
    if (it == thread_home.end()) continue;
    for (auto p : std::vector<std::size_t>(index.member_of[it->second])) add_to(p, {static_cast<std::uint32_t>(a)});
  }
  // Copied in the same order, because member_of and project_of_term hold positions in this list.
  for (auto& b : building) {
    ProjectCluster c{b.key, b.title, {}};
    c.artifacts.assign(b.artifacts.begin(), b.artifacts.end());
    index.projects.push_back(std::move(c));
  }
  return index;
}

}  // namespace qz
