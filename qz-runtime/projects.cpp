/*
 * Finds which projects a set of messages is about. Each message first becomes a TopicTerms:
 * subject_terms and sentence_terms record candidate names and the hashes of short word runs, and
 * finish_terms closes the list. cluster_projects then pools the candidates of the whole set, picks
 * seeds, uses the runs to find the messages that hold them, and folds related seeds into one
 * project, strongest first. All stages meet through term_hash over the tokens' low forms joined by
 * one space, so a key built another way would match nothing. project_for reads the finished index.
 */
#include "projects.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <unordered_set>

#include "dates.hpp"
#include "message.hpp"
#include "senders.hpp"

namespace qz {
using text::Token;

namespace {

constexpr auto k_heads = std::to_array<std::string_view>(
    {"migration", "review", "renewal", "integration", "rollout", "roll-out", "launch", "upgrade", "audit", "programme",
     "program", "project", "onboarding", "deployment", "redesign", "implementation", "pilot", "refresh", "rebrand",
     "consolidation", "certification", "assessment", "transition", "replacement", "expansion", "negotiation", "tender",
     "overhaul", "initiative", "rewrite", "renovation", "refurbishment", "fit-out", "relocation", "festival",
     "conference", "summit", "gala", "fundraiser", "campaign", "agreement", "contract", "partnership", "acquisition",
     "merger", "lease", "construction", "remodel", "extension", "tour", "fair", "expo", "retreat", "offsite",
     "hackathon", "showcase", "awards", "exhibition", "study", "survey", "bid", "rfp", "overhaul", "buildout",
     "build-out", "makeover", "revamp", "relaunch", "release", "installation", "move", "opening", "recruitment",
     "search", "website", "app", "portal", "residency", "season", "series", "roadshow", "drive", "appeal"});

// A stopword ends a run and a capitalised name and cannot be a modifier, so neither phrase_terms
// nor add_runs joins words across "for" or "the".
constexpr auto k_stopwords = std::to_array<std::string_view>(
    {"a", "an", "the", "and", "or", "but", "of", "to", "in", "on", "at", "by", "for", "with", "from", "about", "as",
     "into", "over", "after", "before", "is", "are", "was", "were", "be", "been", "being", "am", "i", "we", "you", "he",
     "she", "it", "they", "me", "us", "him", "her", "them", "my", "our", "your", "his", "its", "their", "this", "that",
     "these", "those", "will", "would", "can", "could", "should", "shall", "may", "might", "must", "do", "does", "did",
     "have", "has", "had", "not", "no", "so", "if", "then", "than", "there", "here", "what", "which", "who", "when",
     "where", "why", "how", "all", "any", "each", "every", "some", "also", "just", "only", "very", "too", "up", "out",
     "i'll", "we'll", "i'm", "we're", "you're", "it's", "that's", "let's", "i've", "we've", "i'd", "we'd", "don't",
     "can't", "won't", "hi", "hello", "dear", "thanks", "thank", "please", "re", "fw", "fwd", "yes", "ok", "okay",
     "via", "per", "vs", "your", "yours", "see", "got", "get", "new", "now", "still", "again", "more", "most", "much",
     "many", "other", "another", "same", "both", "either", "neither", "own", "such", "until", "while", "during",
     "through", "under", "between", "without", "within", "s", "t", "hey", "cheers", "best", "regards"});

// Words too common in mail to tell topics apart. They are cut from the ends of a subject segment
// and give no content word, yet may stand inside a phrase beside a distinctive one.
constexpr auto k_generic = std::to_array<std::string_view>(
    {"update", "updates", "question", "questions", "quick", "request", "follow", "followup", "follow-up", "next",
     "steps", "meeting", "call", "notes", "note", "agenda", "minutes", "plan", "planning", "schedule", "timeline",
     "status", "report", "summary", "draft", "final", "revised", "invoice", "quote", "order", "payment",
     "confirmation", "reminder", "reminders", "change", "changes", "delivery", "appointment", "details", "info",
     "information", "document", "documents", "file", "files", "photos", "photo", "feedback", "lunch", "coffee",
     "intro", "introduction", "welcome", "urgent", "important", "fyi", "action", "needed", "required", "approval",
     "signature", "invitation", "invite", "accepted", "declined", "cancelled", "canceled", "moved", "arrival", "test",
     "acceptance", "price", "prices", "pricing", "case", "kick-off", "kickoff", "concepts", "artwork", "proofs",
     "received", "ready", "shared", "reply", "automatic", "office", "email", "message", "work", "current", "regarding",
     "commitment", "today", "tomorrow", "week", "month", "year", "day", "time", "date", "dates", "contract",
     "agreement", "project", "team", "staff", "staffing", "spring", "summer", "fall", "autumn", "winter", "run",
     "list", "sheet", "packet", "brief", "check", "help", "issue", "problem", "fix", "access", "account", "login",
     "password", "data", "results", "numbers", "budget", "costs", "cost", "estimate", "proposal", "terms", "offer",
     "sale", "deal", "volunteers", "shirts", "drawings", "corrected", "shoot", "product", "booth", "load-in",
     "exhibitor", "sizes", "rev", "shared", "document", "kegs", "labels", "label", "quality", "priorities", "weekly",
     "daily", "monthly", "hello", "thanks", "re", "punch", "walk-in", "wall", "cooler", "forklift", "freight",
     "customs", "weekend", "morning", "afternoon", "evening", "night", "tonight", "invitation", "event", "events",
     "calendar", "sent", "fwd", "out", "away", "holiday", "holidays", "leave", "vacation", "returned", "undelivered",
     "mail", "delivered", "shipment", "tracking", "track", "sale", "off", "deals", "newsletter", "news", "issue",
     "edition", "digest", "verify", "verification", "bank", "ending", "security", "alert", "receipt", "receipts",
     "ordered", "items", "item", "new", "installation", "inspection", "permit", "moved?", "site", "visit", "trip"});

// Words before a head noun that do not name a project ("the final review").
constexpr auto k_stop_modifiers = std::to_array<std::string_view>(
    {"new", "next", "final", "first", "last", "full", "whole", "entire", "same", "initial", "current", "upcoming",
     "planned", "proposed", "big", "small", "quick", "short", "long", "overall", "main", "second", "third", "pending",
     "ongoing", "successful", "detailed", "further", "another", "other", "more", "ready", "annual", "big", "recent",
     "actual", "real", "whole", "good", "great", "huge", "major", "minor", "possible", "potential", "previous",
     "revised", "signed", "draft", "corrected", "updated", "original", "latest", "early", "late", "formal", "special",
     "current", "different", "separate", "single", "specific"});

bool stopword(std::string_view w) { return text::one_of(w, k_stopwords); }
bool generic(std::string_view w) { return text::one_of(w, k_generic) || stopword(w); }

// A code mixes letters and digits in 2 to 12 bytes, whatever else it holds: "kw-400" passes,
// "2024" and "launch" do not.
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

bool calendar_word(const Token& t) { return month_named(t) != 0 || weekday_named(t.low) >= 0; }

// Bytes from 0x80 up pass so that accented UTF-8 words can modify a head. Of the bare numbers a
// year alone passes: "2025 audit" can be a name, "12 audit" cannot.
bool modifier_token(const Token& t) {
  const auto& w = t.low;
  if (w.size() < 2 || stopword(w) || text::one_of(w, k_stop_modifiers) || calendar_word(t)) return false;
  if (text::all_digits(w)) return year_word(w);
  for (char c : w) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || static_cast<unsigned char>(c) >= 0x80)) return false;
  }
  return true;
}

bool only_spaces(std::string_view s, const Token& a, const Token& b) {
  auto gap = s.substr(a.end, b.start - a.end);
  return !gap.empty() && gap.find_first_not_of(' ') == std::string_view::npos;
}

// 0xC3 is the first UTF-8 byte of the letters À to ÿ, which the ASCII range misses. Codes count in
// any spelling, so "kw-400" can start or extend a name.
bool capital_word(std::string_view s, const Token& t) {
  auto c = static_cast<unsigned char>(s[t.start]);
  return (c >= 'A' && c <= 'Z') || (c == 0xC3 && t.start + 1 < s.size()) || code_like(t.low);
}

std::string joined(const std::vector<Token>& t, std::size_t a, std::size_t b) {
  std::string key;
  for (std::size_t k = a; k <= b; ++k) key += (key.empty() ? "" : " ") + t[k].low;
  return key;
}

void add_term(TopicTerms& out, std::string key, std::string written, TermKind kind, bool in_subject, bool capitalised,
              int sentence, std::size_t words, std::size_t position = 0) {
  TermOccurrence o;
  o.position = static_cast<std::uint32_t>(position);
  // Must come before the key is moved away on the following line.
  o.hash = term_hash(key);
  o.key = std::move(key);
  o.written = std::move(written);
  o.kind = kind;
  o.in_subject = in_subject;
  o.capitalised = capitalised;
  o.sentence = sentence;
  o.words = static_cast<std::uint8_t>(std::min<std::size_t>(words, 255));
  out.terms.push_back(std::move(o));
}

// Records each stretch of one to four neighbouring words with no stopword or punctuation between
// them. "platform migration for Saltmarsh" gives "platform", "platform migration", "migration" and
// "saltmarsh". These runs decide which messages hold a term, so a key with a stopword inside or
// with five words is never matched.
void add_runs(std::string_view s, const std::vector<Token>& t, TopicTerms& out) {
  std::size_t run_start = 0;
  for (std::size_t k = 0; k <= t.size(); ++k) {
    bool content = k < t.size() && !stopword(t[k].low) && (k == run_start || only_spaces(s, t[k - 1], t[k]));
    if (k < t.size() && content) continue;
    // the run is [run_start, k)
    for (std::size_t a = run_start; a < k; ++a) {
      for (std::size_t b = a; b < k && b < a + 4; ++b) out.runs.push_back(term_hash(joined(t, a, b)));
    }
    run_start = (k < t.size() && !stopword(t[k].low)) ? k : k + 1;
  }
}

// "<modifier> <head>" phrases and runs of capitalised words.
void phrase_terms(std::string_view s, const std::vector<Token>& t, bool in_subject, int sentence, TopicTerms& out) {
  for (std::size_t h = 1; h < t.size(); ++h) {
    if (!text::one_of(t[h].low, k_heads)) continue;
    // Walks back over at most three modifiers. With the head that makes four words, the longest
    // run add_runs records; a longer phrase could never be counted.
    std::size_t first = h;
    while (first > 0 && h - first < 3 && modifier_token(t[first - 1]) && only_spaces(s, t[first - 1], t[first])) --first;
    // Each shorter tail is a term as well: "copper kettle beer festival" also gives "kettle beer
    // festival" and "beer festival", so fuller and shorter wordings can meet in cluster_projects.
    for (std::size_t m = first; m < h; ++m) {
      // A capital points to a name only inside a sentence: the first word has one anyway, and
      // subjects are often written in title case.
      bool capitalised = !in_subject && m > 0 && capital_word(s, t[m]);
      add_term(out, joined(t, m, h), std::string(s.substr(t[m].start, t[h].end - t[m].start)), TermKind::head, in_subject,
               capitalised, sentence, h - m + 1, t[m].start);
    }
  }
  std::size_t k = 0;
  while (k < t.size()) {
    if (!capital_word(s, t[k]) || calendar_word(t[k]) || stopword(t[k].low)) {
      ++k;
      continue;
    }
    std::size_t e = k;
    while (e + 1 < t.size() && e + 1 < k + 4 && only_spaces(s, t[e], t[e + 1]) && capital_word(s, t[e + 1]) &&
           !calendar_word(t[e + 1]) && !stopword(t[e + 1].low))
      ++e;
    bool capitalised = !in_subject && k > 0;
    if (e > k) {
      add_term(out, joined(t, k, e), std::string(s.substr(t[k].start, t[e].end - t[k].start)), TermKind::proper, in_subject,
               capitalised, sentence, e - k + 1, t[k].start);
    }
    // Single names and codes: "Saltmarsh", "KW-400".
    for (std::size_t x = k; x <= e; ++x) {
      bool code = code_like(t[x].low);
      // A lone word needs evidence: a capital past the start of a sentence and at least three
      // bytes, or the shape of a code. "KW-400" counts even as a sentence's first word or in a
      // subject.
      if ((x > 0 && !in_subject && t[x].low.size() >= 3) || code)
        add_term(out, t[x].low, std::string(s.substr(t[x].start, t[x].end - t[x].start)), TermKind::proper, in_subject,
                 (x > 0 && !in_subject) || code, sentence, 1, t[x].start);
    }
    k = e + 1;
  }
}

}  // namespace

// XORs in each byte and then multiplies, the order of steps FNV-1a uses, wrapping at 64 bits. The
// hash alone identifies a term: lookups never compare the keys, so two keys that collided would
// share one entry.
std::uint64_t term_hash(std::string_view key) {
  std::uint64_t h = 1469598103934665603ull;
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

void subject_terms(std::string_view subject, TopicTerms& out) {
  std::string raw(subject);
  // Tags: "[Copper Kettle] Exhibitor packet"
  std::string_view rest = text::trim(raw);
  // Tags and reply prefixes can alternate, so each pass strips what stands in front and looks
  // again. A pass repeats only with a shorter text, which is what ends the loop.
  while (true) {
    auto s = text::trim(rest);
    auto colon = s.find(':');
    if (!s.empty() && s.front() == '[') {
      auto close = s.find(']');
      if (close == std::string_view::npos || close > 60) break;
      auto tag = s.substr(1, close - 1);
      auto t = text::tokenize(tag);
      if (!t.empty()) {
        // Tags are marked capitalised whatever their spelling. A tag of several words can thus
        // become a seed as a name, while a single word still has to turn up in two threads.
        add_term(out, joined(t, 0, t.size() - 1), std::string(tag), t.size() > 1 ? TermKind::proper : TermKind::subject,
                 true, true, -1, t.size());
        add_runs(tag, t, out);
      }
      rest = s.substr(close + 1);
      continue;
    }
    if (colon != std::string_view::npos && colon < 24) {
      auto stripped = strip_subject_prefixes(s);
      if (stripped.size() < s.size()) {
        raw = stripped;
        // rest viewed the old contents of raw and must be pointed at the new ones.
        rest = raw;
        continue;
      }
    }
    break;
  }
  std::string core(text::trim(rest));
  // Leading tags and prefixes are gone by now, so a message and its replies give the same value
  // and count as one thread.
  out.thread = text::fold(strip_subject_prefixes(core));
  // Segments: "Taproom expansion - estimate and schedule" → two.
  std::vector<std::string_view> segments;
  std::string_view c = core;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= c.size(); ++i) {
    bool cut = i == c.size();
    std::size_t skip = 1;
    if (!cut) {
      if (c.compare(i, 3, " - ") == 0) skip = 3, cut = true;
      else if (c.compare(i, 5, " \xE2\x80\x93 ") == 0) skip = 5, cut = true;
      else if (c[i] == ':' || c[i] == '|' || c[i] == '(' || c[i] == ')' || c[i] == ',' || c[i] == '?' || c[i] == '!' ||
               c[i] == '+' || c[i] == '@' || c[i] == '/')
        cut = true;
    }
    if (!cut) continue;
    if (i > start) segments.push_back(c.substr(start, i - start));
    start = i + skip;
    // The loop's increment lands on start. In "Taproom expansion - estimate" the cut at 17 sets
    // start to 20 and i to 19, so the scan goes on at "estimate".
    i = start - 1;
  }
  for (auto seg : segments) {
    auto t = text::tokenize(seg);
    // Generic words at either end ("... plan", "Quick update on ...") are not the topic.
    std::size_t a = 0, b = t.size();
    while (a < b && generic(t[a].low) && !code_like(t[a].low)) ++a;
    while (b > a && generic(t[b - 1].low) && !code_like(t[b - 1].low)) --b;
    for (std::size_t x = a; x < b; ++x) {
      for (std::size_t y = x; y < b && y < x + 3; ++y) {
        bool distinctive = false;
        for (std::size_t z = x; z <= y; ++z) distinctive = distinctive || !generic(t[z].low);
        if (!distinctive || stopword(t[x].low) || stopword(t[y].low)) continue;
        add_term(out, joined(t, x, y), std::string(seg.substr(t[x].start, t[y].end - t[x].start)), TermKind::subject, true,
                 false, -1, y - x + 1);
      }
    }
    // The untrimmed segment goes in here, so generic words can still count by their head: "cooler
    // installation" is trimmed to nothing above but becomes a head term.
    phrase_terms(seg, t, true, -1, out);
    add_runs(seg, t, out);
  }
}

// index must be zero or more, as project_for reads a negative sentence as none given. Quoted text
// still adds terms but no runs, so a quoted name alone does not place the message in a project.
void sentence_terms(std::string_view sentence, int index, bool quoted, TopicTerms& out) {
  auto t = text::tokenize(sentence);
  if (t.empty()) return;
  phrase_terms(sentence, t, false, index, out);
  // What a reply quotes is counted where it was written.
  if (!quoted) add_runs(sentence, t, out);
}

// Call it after the last subject or sentence is added; std::unique drops only neighbouring
// repeats, hence the sort.
void finish_terms(TopicTerms& out) {
  std::sort(out.runs.begin(), out.runs.end());
  out.runs.erase(std::unique(out.runs.begin(), out.runs.end()), out.runs.end());
}

// Gives the project named in the sentence, else the message's first project. terms must belong to
// the same artifact; an artifact out of range or without projects gives none.
std::size_t ProjectIndex::project_for(std::size_t artifact, const TopicTerms& terms, int sentence) const {
  if (artifact >= projects_of_artifact.size()) return none;
  const auto& mine = projects_of_artifact[artifact];
  if (sentence >= 0) {
    // The project named first in the sentence.
    std::size_t best = none;
    std::uint32_t best_position = 0;
    for (const auto& o : terms.terms) {
      if (o.sentence != sentence || (best != none && o.position >= best_position)) continue;
      auto it = project_of_term.find(o.hash);
      if (it == project_of_term.end() || std::find(mine.begin(), mine.end(), it->second) == mine.end()) continue;
      best = it->second;
      best_position = o.position;
    }
    if (best != none) return best;
  }
  return mine.empty() ? none : mine.front();
}

namespace {

// What all messages together show about one term. The artifact lists are filled later from the
// runs, for wanted terms alone, and stay empty for the rest.
struct TermStats {
  std::string key;
  TermKind kind = TermKind::subject;
  std::size_t words = 1;
  std::size_t first_seen = 0;
  bool capitalised = false;
  std::map<std::string, int> written;          // body forms
  std::map<std::string, int> written_subject;  // subject forms
  std::set<std::string> threads;                // normalised subjects it appears in
  std::vector<std::size_t> artifacts;           // every artifact whose words hold it
};

// Spellings from message bodies are preferred to those from subjects. Each use scores 2 and inner
// capitals add 3, so "Saltmarsh IPA launch" seen once (5) beats "saltmarsh ipa launch" seen twice
// (4) but loses to three uses (6). Forms must not be empty, as the test starts at the second byte.
std::string best_written(const TermStats& s) {
  const auto& forms = s.written.empty() ? s.written_subject : s.written;
  std::string best;
  int count = -1;
  for (const auto& [form, n] : forms) {
    // a form with capitals beyond the first letter shows a name as its writer spells it
    bool inner_capitals = std::any_of(form.begin() + 1, form.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    int score = n * 2 + (inner_capitals ? 3 : 0);
    if (score > count) {
      best = form;
      count = score;
    }
  }
  return text::capitalise(best);
}

// The words that tell one name from another, with a plain plural s removed so that "kettles" meets
// "kettle". Head nouns are left out: "beer festival" gives "beer", and two festivals do not match
// by "festival".
std::vector<std::string> content_words(std::string_view key) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < key.size()) {
    auto j = key.find(' ', i);
    if (j == std::string_view::npos) j = key.size();
    std::string w(key.substr(i, j - i));
    if (w.size() > 3 && w.back() == 's' && !w.ends_with("ss")) w.pop_back();
    if (!generic(w) && !text::one_of(w, k_heads)) out.push_back(w);
    i = j + 1;
  }
  return out;
}

}  // namespace

// Project numbers are positions in the building list, artifact numbers positions in the input. Put
// a message before its replies, since a reply inherits projects only from an earlier position.
ProjectIndex cluster_projects(const std::vector<const TopicTerms*>& artifacts, const KnownNames& names) {
  ProjectIndex index;
  const std::size_t n = artifacts.size();
  index.projects_of_artifact.assign(n, {});
  // The statistics of every term.
  std::unordered_map<std::uint64_t, TermStats> stats;
  for (std::size_t a = 0; a < n; ++a) {
    const auto& terms = *artifacts[a];
    for (const auto& o : terms.terms) {
      auto [it, inserted] = stats.try_emplace(o.hash);
      auto& s = it->second;
      if (inserted) {
        s.key = o.key;
        s.kind = o.kind;
        s.words = o.words;
        s.first_seen = a;
      }
      // The kind only ever rises, from subject to proper to head, so the strongest reading found
      // in any message holds for all of them.
      if (o.kind == TermKind::head) s.kind = TermKind::head;
      else if (o.kind == TermKind::proper && s.kind == TermKind::subject) s.kind = TermKind::proper;
      // Automated mail adds no spelling, capital or thread, so it cannot make a term a seed by
      // repeating it.
      if (terms.automated) continue;
      s.capitalised = s.capitalised || o.capitalised;
      (o.in_subject ? s.written_subject : s.written)[o.written]++;
      if (o.in_subject) s.threads.insert(terms.thread);
    }
  }
  // Only the term is folded here, so the lists in names must already hold folded text.
  auto person_word = [&](std::string_view w) {
    return std::find(names.person_words.begin(), names.person_words.end(), text::fold(w)) != names.person_words.end();
  };
  auto person_name = [&](std::string_view key) {
    return std::find(names.person_names.begin(), names.person_names.end(), text::fold(key)) != names.person_names.end();
  };
  auto org_name = [&](std::string_view written) {
    std::string letters;
    for (char c : text::fold(written)) {
      if (std::isalnum(static_cast<unsigned char>(c))) letters.push_back(c);
    }
    for (const auto& d : names.org_domains) {
      if (name_fits_domain(written, d)) return true;
      // "Cascade" for cascadebev.com
      if (letters.size() >= 4 && written.find(' ') == std::string_view::npos && d.starts_with(letters)) return true;
    }
    return false;
  };
  // Seeds: what may name a project.
  struct Seed {
    std::uint64_t hash;
    int priority;
  };
  std::vector<Seed> seeds;
  std::unordered_set<std::uint64_t> wanted;
  for (auto& [hash, s] : stats) {
    if (s.written.empty() && s.written_subject.empty()) continue;  // only in automated mail
    auto words = content_words(s.key);
    bool names_person = false;
    for (std::size_t i = 0, j; i < s.key.size(); i = j + 1) {
      j = s.key.find(' ', i);
      if (j == std::string::npos) j = s.key.size();
      if (person_word(std::string_view(s.key).substr(i, j - i))) names_person = true;
    }
    // The first matching case decides, and a smaller number is stronger: 0 for a head phrase, 1
    // for a capitalised name of several words, 2 for wording that recurs in at least two threads.
    // Words of a person's name rule out all three, while an organisation's name rules out the last
    // two, so a customer's name may still modify a head.
    int priority = -1;
    if (s.kind == TermKind::head && !names_person) priority = 0;
    else if (s.kind == TermKind::proper && s.words >= 2 && s.capitalised && !person_name(s.key) && !names_person &&
             !org_name(best_written(s)) && !words.empty())
      priority = 1;
    else if (s.threads.size() >= 2 && !words.empty() && !names_person && !org_name(best_written(s)) &&
             (s.words >= 2 || code_like(s.key) || (s.capitalised && s.key.size() >= 4)))
      priority = 2;
    // Single names and codes are tracked even when they are no seed, because the later step that
    // widens projects needs their artifact lists. This must precede the continue.
    if (s.kind == TermKind::proper && s.words == 1 && (code_like(s.key) || s.capitalised)) wanted.insert(hash);
    if (priority < 0) continue;
    seeds.push_back({hash, priority});
    wanted.insert(hash);
  }
  // Which artifacts hold each wanted term.
  for (std::size_t a = 0; a < n; ++a) {
    for (auto h : artifacts[a]->runs) {
      if (!wanted.contains(h)) continue;
      auto& list = stats[h].artifacts;
      // a only grows, so comparing with the last entry keeps the list ascending and free of
      // repeats, as overlap and merge_into require.
      if (list.empty() || list.back() != a) list.push_back(a);
    }
  }
  auto df = [&](const TermStats& s) {
    std::size_t count = 0;
    for (auto a : s.artifacts) count += artifacts[a]->automated ? 0 : 1;
    return count;
  };
  // A project needs two messages that are not automated; a phrase found in one is dropped.
  std::erase_if(seeds, [&](const Seed& seed) { return df(stats[seed.hash]) < 2; });
  // Seeds are taken greedily, so this order decides which one founds a project and titles it and
  // which ones join. The final comparison by key makes the result independent of the hash map's
  // iteration order.
  std::sort(seeds.begin(), seeds.end(), [&](const Seed& x, const Seed& y) {
    const auto& a = stats[x.hash];
    const auto& b = stats[y.hash];
    if (x.priority != y.priority) return x.priority < y.priority;
    auto da = df(a), db = df(b);
    if (da != db) return da > db;
    if (a.words != b.words) return a.words > b.words;
    if (a.first_seen != b.first_seen) return a.first_seen < b.first_seen;
    return a.key < b.key;
  });

  struct Building {
    std::string key, title;
    std::set<std::string> words;
    std::vector<std::size_t> artifacts;  // sorted
  };
  std::vector<Building> building;
  // Walks both lists in step, so both must be ascending.
  auto overlap = [](const std::vector<std::size_t>& x, const std::vector<std::size_t>& y) {
    std::size_t i = 0, j = 0, shared = 0;
    while (i < x.size() && j < y.size()) {
      if (x[i] == y[j]) ++shared, ++i, ++j;
      else if (x[i] < y[j]) ++i;
      else ++j;
    }
    return shared;
  };
  auto merge_into = [](std::vector<std::size_t>& into, const std::vector<std::size_t>& from) {
    std::vector<std::size_t> merged;
    std::set_union(into.begin(), into.end(), from.begin(), from.end(), std::back_inserter(merged));
    into = std::move(merged);
  };
  for (const auto& seed : seeds) {
    const auto& s = stats[seed.hash];
    auto words = content_words(s.key);
    std::size_t target = ProjectIndex::none;
    bool share_word = false;
    // A shared word joins two names outright only if it is itself seen as a name or code
    // somewhere.
    auto proper_word = [&](const std::string& w) {
      auto it = stats.find(term_hash(w));
      return it != stats.end() && it->second.kind == TermKind::proper && (it->second.capitalised || code_like(w));
    };
    for (std::size_t p = 0; p < building.size(); ++p) {
      auto shared = overlap(s.artifacts, building[p].artifacts);
      bool common = std::any_of(words.begin(), words.end(), [&](const std::string& w) { return building[p].words.contains(w); });
      bool common_name = std::any_of(words.begin(), words.end(),
                                     [&](const std::string& w) { return building[p].words.contains(w) && proper_word(w); });
      if (common_name) {
        // "Saltmarsh launch" and "Saltmarsh IPA launch" name one project.
        target = p;
        share_word = true;
        break;
      }
      // A phrase with its own head noun ("security review" beside "platform migration")
      // is a project of its own however often the two meet; only another wording of
      // the same name joins it: "beer festival", "ipa launch".
      bool nested = building[p].key.ends_with(" " + s.key) || s.key.ends_with(" " + building[p].key);
      // A head phrase joins when one key ends with the other, as "ipa launch" ends "saltmarsh ipa
      // launch", or when they share a content word and a message. Shared messages alone never join
      // it.
      if (seed.priority == 0) {
        if (nested || (common && shared > 0)) {
          target = p;
          share_word = true;
          break;
        }
        continue;
      }
      // Without a word in common, two thirds of the seed's messages must already lie in the
      // project: 3 of 4 pass since 9 >= 8, 2 of 4 fail since 6 < 8. The first project that fits is
      // taken, not the best.
      if (shared * 2 >= s.artifacts.size() && (common || shared * 3 >= s.artifacts.size() * 2)) {
        target = p;
        share_word = common;
        break;
      }
      // With a content word in common, one shared message is enough.
      if (common && shared > 0) {
        target = p;
        share_word = true;
        break;
      }
    }
    if (target == ProjectIndex::none) {
      Building b;
      b.title = best_written(s);
      b.key = text::lower(b.title);
      b.words.insert(words.begin(), words.end());  // the name's own words: what ties other terms to it
      b.artifacts = s.artifacts;
      // The size before push_back is the new project's number, so these two lines must keep their
      // order.
      index.project_of_term[seed.hash] = building.size();
      building.push_back(std::move(b));
      continue;
    }
    auto& p = building[target];
    (void)share_word;
    // A joining seed brings its messages and its hash but not its words or spelling, so a project
    // does not drift from the name that founded it.
    merge_into(p.artifacts, s.artifacts);
    index.project_of_term[seed.hash] = target;
  }
  // Names and codes of a project bring in the messages that mention them alone:
  // "Re: Product shoot for Saltmarsh".
  for (std::size_t p = 0; p < building.size(); ++p) {
    for (const auto& w : building[p].words) {
      auto h = term_hash(w);
      auto it = stats.find(h);
      if (it == stats.end() || it->second.kind != TermKind::proper || it->second.artifacts.empty()) continue;
      if (!(code_like(w) || it->second.capitalised)) continue;
      // An organisation's name ("Orbitline" of orbitline.example) says who, not which project.
      bool org_word = std::any_of(names.org_domains.begin(), names.org_domains.end(),
                                  [&](const std::string& d) { return w.size() >= 4 && d.starts_with(w); });
      if (org_word) continue;
      // With 30 messages the limit is 36 / 3, so a word held by 12 still counts and one held by 13
      // does not. The added 6 lets a word fill a very small set: with 3 messages all may hold it.
      if (it->second.artifacts.size() * 3 > n + 6) continue;  // too common to tell projects apart
      merge_into(building[p].artifacts, it->second.artifacts);
      // A hash already mapped keeps its project, though the messages are merged into this one as
      // well.
      index.project_of_term.try_emplace(h, p);
    }
  }
  // Replies belong where what they answer belongs.
  std::unordered_map<std::string, std::size_t> by_id;
  // When an id repeats, emplace keeps the first message that has it.
  for (std::size_t a = 0; a < n; ++a) {
    if (!artifacts[a]->message_id.empty()) by_id.emplace(artifacts[a]->message_id, a);
  }
  std::vector<std::vector<std::size_t>> member(n);
  for (std::size_t p = 0; p < building.size(); ++p) {
    for (auto a : building[p].artifacts) member[a].push_back(p);
  }
  // Only messages still without a project inherit, from the first reference that has one. Going
  // upward settles parents first, so projects pass down a chain: if 7 answers 5 and 5 answers 2,
  // then 5 has its projects before 7 looks.
  for (std::size_t a = 0; a < n; ++a) {
    if (!member[a].empty()) continue;
    for (const auto& ref : artifacts[a]->references) {
      auto it = by_id.find(ref);
      if (it == by_id.end() || it->second >= a || member[it->second].empty()) continue;
      for (auto p : member[it->second]) {
        member[a].push_back(p);
        // Inserted in place to keep the list ascending.
        building[p].artifacts.insert(std::upper_bound(building[p].artifacts.begin(), building[p].artifacts.end(), a), a);
      }
      break;
    }
  }
  // Each artifact's projects in the order it mentions them.
  for (std::size_t a = 0; a < n; ++a) {
    auto& order = index.projects_of_artifact[a];
    for (bool subject : {true, false}) {
      for (const auto& o : artifacts[a]->terms) {
        if (o.in_subject != subject) continue;
        auto it = index.project_of_term.find(o.hash);
        if (it == index.project_of_term.end()) continue;
        // A term can point to a project this message is not in, for instance when only quoted text
        // names it.
        if (std::find(member[a].begin(), member[a].end(), it->second) == member[a].end()) continue;
        if (std::find(order.begin(), order.end(), it->second) == order.end()) order.push_back(it->second);
      }
    }
    // Projects the message belongs to without naming them, such as inherited ones, follow at the
    // end. The front entry matters most, as project_for falls back to it.
    for (auto p : member[a]) {
      if (std::find(order.begin(), order.end(), p) == order.end()) order.push_back(p);
    }
  }
  // Same order as building, so the numbers stored in the index stay valid.
  for (auto& b : building) index.projects.push_back({b.key, b.title, b.artifacts});
  return index;
}

}  // namespace qz
