#include "promises.hpp"

#include <algorithm>
#include <array>

namespace qz {
using text::Token;

namespace {

std::string_view at(const std::vector<Token>& t, std::size_t k) {
  return k < t.size() ? std::string_view(t[k].low) : std::string_view();
}

constexpr auto k_can_promise_verbs = std::to_array<std::string_view>({"have", "get", "send", "deliver", "turn", "do"});
// Verbs after "I will" that make no promise.
constexpr auto k_not_promises = std::to_array<std::string_view>(
    {"not", "never", "need", "needs", "want", "see", "miss", "probably", "maybe", "perhaps", "hopefully", "likely",
     "lose", "wait", "let", "try", "hope", "be", "have", "also-not", "require", "assume", "expect", "think", "guess",
     "bet", "feel", "admit", "regret", "hate", "love", "like", "defer", "decline", "refuse", "no", "hardly",
     // turns of phrase: "I'll agree", "I'll second that", "I'll shut up", "I'll just stick with"
     "agree", "second", "shut", "stick", "say", "concede", "grant", "leave", "sleep", "spare", "repeat", "pass", "next",
     "bite", "forget", "tone", "sometimes", "often", "usually", "always",
     "keep",  // "I'll keep you posted", "I'll keep looking": nothing to deliver
     // "I'm going to another event": going somewhere, not doing something
     "another", "a", "an", "the", "this", "my", "bed", "church", "school"});
constexpr auto k_adverbs = std::to_array<std::string_view>(
    {"also",       "definitely", "certainly", "personally", "then",  "still",  "just", "gladly",
     "happily",    "now",        "soon",      "quickly",    "first", "both",   "all",  "immediately",
     "absolutely", "surely",     "now",       "again",      "today", "shortly"});
constexpr auto k_away = std::to_array<std::string_view>(
    {"travelling", "traveling", "going", "working", "flying",  "staying",     "sitting", "joining", "attending",
     "leaving",    "out",       "away",  "off",     "offline", "unavailable", "busy",    "able",    "happy",
     "glad",       "unable",    "sorry", "late",    "closed",  "on",          "in",      "at",      "there",
     "here",       "back",      "fine",  "ok",      "okay",    "free"});
constexpr auto k_outcomes = std::to_array<std::string_view>(
    {"with",      "ready",    "delivered", "sent",     "shipped",   "done",    "complete",
     "completed", "finished", "available", "uploaded", "installed", "fixed",   "live",
     "signed",    "posted",   "published", "returned", "repaired",  "resolved"});
constexpr auto k_object_subjects =
    std::to_array<std::string_view>({"the", "your", "it", "they", "this", "these", "that", "everything", "all"});
constexpr auto k_team_nouns = std::to_array<std::string_view>(
    {"crew", "installers", "installer", "technician", "technicians", "engineer", "engineers", "driver", "fitters"});
constexpr auto k_conjunct_objects = std::to_array<std::string_view>({"the", "a", "an", "our", "your", "all", "both"});
// Words that start a clause of its own, so what follows "and the ..." is no bare object.
constexpr auto k_clause_verbs = std::to_array<std::string_view>(
    {"will",   "is",   "are", "was",   "were", "has",  "have", "had",   "can",   "could", "would",
     "should", "must", "may", "might", "did",  "does", "do",   "won't", "isn't", "wasn't"});
constexpr auto k_hedges =
    std::to_array<std::string_view>({"probably", "maybe", "perhaps", "hopefully", "might", "possibly", "may", "could",
                                     "would", "should", "sure", "think", "guess", "suppose", "imagine", "doubt"});
// Words before a promise that make it wait on something: "If it builds, I'll …".
constexpr auto k_condition_openers = std::to_array<std::string_view>({"if", "unless", "assuming", "provided"});
// … and on the writer's own success: "When I get it working, I'll …" (while "Once you pick a
// day, I'll send the contract" is a promise that waits on the reader).
constexpr auto k_time_openers = std::to_array<std::string_view>({"when", "whenever", "once"});

bool waits_on_condition(const std::vector<Token>& t, std::size_t opening) {
  for (std::size_t k = 0; k < t.size(); ++k) {
    if (k < opening && text::one_of(t[k].low, k_condition_openers)) return true;
    // "… I'll send a patch when I succeed", "I will rebuild it once we get the bugs out"
    if (text::one_of(t[k].low, k_time_openers) && (at(t, k + 1) == "i" || at(t, k + 1) == "we")) return true;
  }
  return false;
}
// "Let me summarise", "let me explain": a turn in the conversation, not a task.
constexpr auto k_talk_verbs = std::to_array<std::string_view>(
    {"summarize", "summarise", "explain", "clarify", "rephrase", "add",    "point",   "be",   "remind", "ask", "tell",
     "say",       "work",      "start",   "begin",   "quote",    "repeat", "correct", "play", "offer",  "just"});
// "I'll buy a sundae for anyone who …": a dare to all comers, nobody's due.
constexpr auto k_anyone = std::to_array<std::string_view>({"anyone", "anybody", "whoever", "everyone"});
constexpr auto k_reported = std::to_array<std::string_view>({"said", "says", "told", "informed", "mentioned", "heard",
                                                             "reports", "reported", "thinks", "expects", "believes",
                                                             "claims", "wrote", "writes", "announced", "according"});
constexpr auto k_condition_exempt =
    std::to_array<std::string_view>({"know", "see", "check", "ask", "wonder", "even", "as"});

bool conditional_clause(const std::vector<Token>& t, const std::vector<std::size_t>& clause, std::size_t c) {
  for (std::size_t k = 0; k < t.size(); ++k) {
    if (clause[k] != c) continue;
    const auto& w = t[k].low;
    bool cond = w == "if" || w == "unless" || w == "provided" || w == "assuming" || w == "whether" ||
                (w == "case" && k > 0 && t[k - 1].low == "in");
    if (cond && !(k > 0 && text::one_of(t[k - 1].low, k_condition_exempt))) return true;
  }
  return false;
}

bool before_in_clause(const std::vector<Token>& t, const std::vector<std::size_t>& clause, std::size_t i,
                      auto predicate) {
  for (std::size_t k = i; k > 0;) {
    --k;
    if (clause[k] != clause[i]) break;
    if (predicate(t[k].low)) return true;
  }
  return false;
}

// "be" after "I will": a promise only when busy with something ("be sending") or
// present for a purpose ("be on site ... to walk through it").
bool be_promises(const std::vector<Token>& t, const std::vector<std::size_t>& clause, std::size_t be) {
  auto next = at(t, be + 1);
  if (next.size() >= 5 && next.ends_with("ing") && !text::one_of(next, k_away)) return true;
  if (next == "in" && at(t, be + 2) == "touch") return true;
  // "our team will be on site on 14/04": at work there on a day
  if ((next == "on" && at(t, be + 2) == "site") || next == "onsite" || next == "on-site") {
    for (std::size_t k = be + 2; k < t.size() && clause[k] == clause[be]; ++k) {
      if (t[k].low == "on" && k + 1 < t.size() && k != be + 1 &&
          (std::isdigit(static_cast<unsigned char>(t[k + 1].low.front())) || t[k + 1].low == "the" ||
           weekday_named(t[k + 1].low) >= 0))
        return true;
    }
  }
  if (next == "on" || next == "at" || next == "there" || next == "onsite" || next == "on-site" || next == "in") {
    for (std::size_t k = be + 2; k < t.size() && clause[k] == clause[be]; ++k) {
      if (t[k].low == "to" && k + 1 < t.size() &&
          !text::one_of(t[k + 1].low, std::to_array<std::string_view>({"the", "a", "an", "you", "your"})))
        return true;
    }
  }
  return false;
}

struct Opening {
  std::size_t subject;
  std::size_t verb;
  bool needs_deadline = false;
};

std::optional<Opening> opening_at(const std::vector<Token>& t, std::size_t i) {
  const auto w = at(t, i);
  std::size_t verb = 0;
  bool needs_deadline = false;
  if (w == "i'll" || w == "we'll") {
    verb = i + 1;
  } else if ((w == "i" || w == "we") && (at(t, i + 1) == "will" || at(t, i + 1) == "shall")) {
    verb = i + 2;
  } else if ((w == "i'm" || w == "we're") && at(t, i + 1) == "going" && at(t, i + 2) == "to") {
    verb = i + 3;
  } else if (((w == "i" && at(t, i + 1) == "am") || (w == "we" && at(t, i + 1) == "are")) && at(t, i + 2) == "going" &&
             at(t, i + 3) == "to") {
    verb = i + 4;
  } else if ((w == "i" || w == "we") && (at(t, i + 1) == "promise" || at(t, i + 1) == "commit") &&
             at(t, i + 2) == "to") {
    verb = i + 3;
  } else if ((w == "i" || w == "we") && at(t, i + 1) == "can" && text::one_of(at(t, i + 2), k_can_promise_verbs)) {
    // "I can have three CGIs to you by Tuesday": only with a deadline
    return Opening{i, i + 2, true};
  } else if (w == "let" && at(t, i + 1) == "me" && at(t, i + 2) != "know") {
    verb = i + 2;
  } else if (w == "our") {
    // "our design team will deliver"
    for (std::size_t j = i + 1; j < t.size() && j <= i + 4; ++j) {
      if (t[j].low == "will" || t[j].low == "shall") {
        if (j == i + 1) return std::nullopt;
        verb = j + 1;
        break;
      }
      if (!std::isalpha(static_cast<unsigned char>(t[j].low.front())) || t[j].low == "and" || t[j].low == "is" ||
          t[j].low == "are" || t[j].low == "has" || t[j].low == "was")
        return std::nullopt;
    }
    if (!verb) return std::nullopt;
  } else if ((w == "you'll" || ((w == "you") && at(t, i + 1) == "will")) &&
             at(t, w == "you'll" ? i + 1 : i + 2) == "have") {
    // "you'll have the proofs by Wednesday": only with a deadline
    verb = w == "you'll" ? i + 1 : i + 2;
    needs_deadline = true;
    return Opening{i, verb, needs_deadline};
  } else if (w == "the" && text::one_of(at(t, i + 1), k_team_nouns) && at(t, i + 2) == "will") {
    // "the crew will load in at 2 PM": the writer's own people, as with "our crew"
    verb = i + 3;
  } else if (text::one_of(w, k_object_subjects) && !(i > 0 && t[i - 1].low == "that")) {
    // "the final artwork will be with you", "it will be ready"
    for (std::size_t j = i + 1; j < t.size() && j <= i + 6; ++j) {
      if (t[j].low == "will" && at(t, j + 1) == "be" && text::one_of(at(t, j + 2), k_outcomes)) {
        if (at(t, j + 2) == "with" && at(t, j + 3) != "you") return std::nullopt;
        return Opening{i, j + 2, false};
      }
      if (t[j].low == "will" || t[j].low == "is" || t[j].low == "are" || t[j].low == "was") return std::nullopt;
    }
    return std::nullopt;
  } else {
    return std::nullopt;
  }
  while (verb < t.size() && text::one_of(t[verb].low, k_adverbs)) ++verb;
  return Opening{i, verb, needs_deadline};
}

}  // namespace

std::optional<PromiseHit> promise_in(std::string_view sentence, const DateContext& ctx) {
  return promise_in(sentence, text::tokenize(sentence), ctx);
}

std::optional<PromiseHit> promise_in(std::string_view sentence, const std::vector<Token>& t, const DateContext& ctx) {
  auto all = promises_in(sentence, t, ctx);
  if (all.empty()) return std::nullopt;
  return all.front();
}

std::vector<PromiseHit> promises_in(std::string_view sentence, const std::vector<Token>& t, const DateContext& ctx) {
  std::vector<PromiseHit> out;
  auto body = text::trim(sentence);
  if (body.empty() || body.back() == '?') return out;
  // Quote marks inside the sentence: lines of a quotation the message did not set apart.
  for (auto gt = body.find('>'); gt != std::string_view::npos; gt = body.find('>', gt + 1)) {
    if (gt > 0 && std::isspace(static_cast<unsigned char>(body[gt - 1]))) return out;
  }
  // A bullet or a code comment: "* We'll loop until …", "# we will retry".
  if (body.front() == '*' || body.front() == '#' || body.starts_with("//")) return out;
  if (t.empty()) return out;
  auto clause = text::clause_ids(sentence, t);
  // A question without its mark: "Will you ...", "Could we ..."
  static constexpr auto k_question_openers =
      std::to_array<std::string_view>({"will", "would", "could", "can", "shall", "do", "did", "does", "are", "is"});
  // Each opening is checked against its clause; a few are plenty for any real sentence.
  std::size_t openings = 0;
  for (std::size_t i = 0; i < t.size() && openings < 8; ++i) {
    auto open = opening_at(t, i);
    if (!open) continue;
    ++openings;
    std::size_t c = clause[i];
    std::size_t clause_start = i;
    while (clause_start > 0 && clause[clause_start - 1] == c) --clause_start;
    if (text::one_of(t[clause_start].low, k_question_openers) && clause_start + 1 < t.size() &&
        (t[clause_start + 1].low == "you" || t[clause_start + 1].low == "we" || t[clause_start + 1].low == "i"))
      continue;
    if (conditional_clause(t, clause, c)) continue;
    if (waits_on_condition(t, i)) continue;
    if (i > 0 && t[i - 1].low == "than") continue;  // "more than I'll make in a lifetime"
    if (std::any_of(t.begin(), t.end(), [](const Token& w) { return text::one_of(w.low, k_anyone); })) continue;
    if (before_in_clause(t, clause, i,
                         [](std::string_view w) { return text::one_of(w, k_hedges) || text::one_of(w, k_reported); }))
      continue;
    if (open->verb >= t.size()) continue;
    const auto& verb = t[open->verb].low;
    if (t[i].low == "let" && text::one_of(verb, k_talk_verbs)) continue;
    // A promise names what is to be done: "We will reveal the" cut short, "I'll call." too thin
    // to hold anyone to.
    static constexpr auto k_dangling = std::to_array<std::string_view>({"the", "a", "an", "my", "our", "your"});
    if (open->verb + 1 >= t.size() || clause[open->verb + 1] != clause[open->verb]) continue;
    if ((open->verb + 2 >= t.size() || clause[open->verb + 2] != clause[open->verb]) &&
        text::one_of(t[open->verb + 1].low, k_dangling))
      continue;
    bool object_promise = open->verb >= 2 && t[open->verb - 1].low == "be" && t[open->verb - 2].low == "will" &&
                          text::one_of(verb, k_outcomes);
    if (!object_promise) {
      if (verb == "be") {
        if (!be_promises(t, clause, open->verb)) continue;
      } else if (verb == "have") {
        // "have to" is a duty; "will have reached" a forecast
        auto next = at(t, open->verb + 1);
        if (next == "to" || (next.size() > 3 && (next.ends_with("ed") || next.ends_with("en")))) continue;
      } else if (verb == "put" && at(t, open->verb + 1) == "it") {
        continue;  // "let me put it that way"
      } else if (text::one_of(verb, k_not_promises)) {
        continue;
      }
    }
    // The promise reads up to the next opening of the sentence, and so does its deadline;
    // "... so it will be with you by Friday" goes on with the same promise.
    std::size_t stop = t.size();
    for (std::size_t k = open->verb + 1; k < t.size(); ++k) {
      if (opening_at(t, k) && !(k > 0 && t[k - 1].low == "that") && !text::one_of(t[k].low, k_object_subjects)) {
        stop = k;
        break;
      }
    }
    PromiseHit hit;
    hit.what_start = t[open->subject].start;
    std::size_t due_last = 0;
    for (std::size_t k = open->verb; k < stop; ++k) {
      if (auto d = deadline_at(sentence, t, k, ctx)) {
        hit.due = std::string(sentence.substr(t[d->first].start, t[d->last].end - t[d->first].start));
        hit.due_start = t[d->first].start;
        hit.due_end = t[d->last].end;
        hit.due_date = d->date;
        due_last = d->last;
        break;
      }
    }
    if (open->needs_deadline && hit.due.empty()) continue;
    if (!out.empty()) out.back().what_end = hit.what_start;
    out.push_back(hit);
    // "... by Tuesday and the flythrough by the end of the month": the same verb again
    // for another thing with its own deadline.
    if (!hit.due.empty() && at(t, due_last + 1) == "and" && text::one_of(at(t, due_last + 2), k_conjunct_objects)) {
      for (std::size_t k = due_last + 3; k < stop && k <= due_last + 8; ++k) {
        if (text::one_of(t[k].low, k_clause_verbs)) break;
        if (auto d = deadline_at(sentence, t, k, ctx); d && d->date) {
          PromiseHit more;
          more.what_start = t[due_last + 2].start;
          more.due = std::string(sentence.substr(t[d->first].start, t[d->last].end - t[d->first].start));
          more.due_start = t[d->first].start;
          more.due_end = t[d->last].end;
          more.due_date = d->date;
          out.back().what_end = t[due_last + 1].start;
          out.push_back(more);
          break;
        }
      }
    }
    i = std::max(i, stop - 1);
  }
  return out;
}

}  // namespace qz
