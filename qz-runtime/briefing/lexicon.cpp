/*
 * Decides from fixed word lists whether a sentence escalates, asks for a decision, names a meeting
 * or speaks of waiting, and words the one-line reasons of the items. Single words are looked up
 * among the sentence's lower-case tokens, while phrases are searched in its lower-case text.
 * Callers must build both parts of Words from the same sentence, and new table entries must be in
 * lower case to match.
 */
#include "lexicon.hpp"

#include <array>
#include <cctype>

namespace qz::briefing::lexicon {

namespace {

constexpr std::array<std::string_view, 11> k_escalation = {"urgent",     "urgently",   "blocker",    "blockers",
                                                           "outage",     "outages",    "escalate",   "escalated",
                                                           "escalating", "escalation", "escalations"};

// Each entry is compared with one token, so the two-word forms "sign off" and "green light" are
// tested separately in asks_for_decision.
constexpr std::array<std::string_view, 8> k_decision = {"approve", "approval", "sign-off", "signoff",
                                                        "decide",  "decision", "choose",   "go/no-go"};

// These count only as the first token of a sentence: "Can you approve this" opens as a request,
// "We can approve this" doesn't.
constexpr std::array<std::string_view, 8> k_request_openers = {"please", "could", "can",    "would",
                                                               "will",   "need",  "kindly", "let"};

constexpr std::array<std::string_view, 4> k_request_phrases = {"let me know", "need your", "need you to",
                                                               "waiting for your"};

constexpr std::array<std::string_view, 9> k_meeting = {"meeting",  "call",    "1:1",      "one-on-one", "1-on-1",
                                                       "catch-up", "catchup", "check-in", "sync"};

// Searched as phrases in the running text, so the words must stand next to each other, with one
// space between them as written here.
constexpr std::array<std::string_view, 11> k_waiting = {"waiting on", "waiting for",   "wait on",        "waits on",
                                                        "waits for",  "blocked on",    "blocked by",     "held up by",
                                                        "stuck on",   "on hold until", "on hold pending"};

bool any_token(const Words& s, auto& words) {
  for (const auto& t : s.tokens) {
    if (text::one_of(t.low, words)) return true;
  }
  return false;
}

// `phrase` in `low` starting a word.
bool has_phrase(std::string_view low, std::string_view phrase) {
  // A hit inside a word doesn't end the search: in "await on" the match follows a letter and is
  // passed over, and the search resumes one character later. Only the start is checked, so "need
  // your" also matches "need yours". The cast is needed because isalnum is undefined for negative
  // char values.
  for (auto at = low.find(phrase); at != std::string_view::npos; at = low.find(phrase, at + 1)) {
    if (at == 0 || !std::isalnum(static_cast<unsigned char>(low[at - 1]))) return true;
  }
  return false;
}

bool sign_off(const Words& s) {
  // Written as i + 1 < size because size() - 1 would wrap round to a huge number for a sentence
  // without tokens.
  for (std::size_t i = 0; i + 1 < s.tokens.size(); ++i) {
    if (s.tokens[i].low == "sign" && s.tokens[i + 1].low == "off") return true;
  }
  return false;
}

bool is_request(const Words& s) {
  // A question mark anywhere is enough; the opener and phrase tests serve requests written as
  // statements.
  if (s.low.find('?') != std::string_view::npos) return true;
  if (!s.tokens.empty() && text::one_of(s.tokens.front().low, k_request_openers)) return true;
  for (auto phrase : k_request_phrases) {
    if (has_phrase(s.low, phrase)) return true;
  }
  return false;
}

}  // namespace

bool escalates(const Words& s) { return any_token(s, k_escalation); }

bool asks_for_decision(const Words& s) {
  // Both halves are needed: "Please approve the budget" has a decision word and a request opener,
  // while "The approval came through" has only the decision word and is not flagged.
  return (any_token(s, k_decision) || sign_off(s) || has_phrase(s.low, "green light")) && is_request(s);
}

bool names_meeting(const Words& s) { return any_token(s, k_meeting); }

bool meeting_attribute(std::string_view attribute) {
  // A substring test that doesn't change case, so the attribute has to come in lower case.
  return attribute.find("meeting") != std::string_view::npos || attribute.find("call") != std::string_view::npos;
}

bool says_waiting(const Words& s) {
  for (auto phrase : k_waiting) {
    if (has_phrase(s.low, phrase)) return true;
  }
  return false;
}

std::string you_owe(std::string_view to, std::string_view what) {
  return "You owe " + std::string(to.empty() ? "someone" : to) + ": " + std::string(what);
}

std::string chase(std::string_view who, std::string_view what) {
  return "Chase " + std::string(who) + ": " + std::string(what);
}

std::string project_waiting(std::string_view project, std::string_view author) {
  return std::string(project) + " is waiting, as " + std::string(author) + " last wrote";
}

std::string project_overdue(std::string_view project, std::size_t overdue) {
  return std::string(project) + ": " + std::to_string(overdue) +
         (overdue == 1 ? " commitment by others is overdue" : " commitments by others are overdue");
}

std::string meeting_prep(std::string_view person, std::string_view day, std::size_t open_commitments) {
  std::string out = "Meeting with " + std::string(person) + " on " + std::string(day);
  if (open_commitments == 0) return out + ": no open commitments between you";
  return out + ": " + std::to_string(open_commitments) +
         (open_commitments == 1 ? " open commitment between you" : " open commitments between you");
}

std::string decision(std::string_view from, std::string_view subject) {
  return std::string(from) + " asks you to decide: " + std::string(subject);
}

std::string escalation(std::string_view from, std::string_view subject) {
  return std::string(from) + " escalates: " + std::string(subject);
}

}  // namespace qz::briefing::lexicon
