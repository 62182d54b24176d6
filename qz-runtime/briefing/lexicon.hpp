#pragma once
// The wording the briefing looks for in a sentence, and the wording of its reasons:
// kept apart from the rules so either can change without the other.
#include <string>
#include <string_view>
#include <vector>

#include "text.hpp"

namespace qz::briefing::lexicon {

// Words and phrases of a sentence: its tokens and its lower-case text.
struct Words {
  const std::vector<text::Token>& tokens;
  std::string_view low;
};

// "urgent", "blocker", "outage", "escalate" and their forms.
bool escalates(const Words& s);
// Asks the reader to choose, approve or sign off: a decision word in a request.
bool asks_for_decision(const Words& s);
// Names a meeting, a call or a 1:1.
bool names_meeting(const Words& s);
// A fact's attribute that dates a meeting or a call ("meeting", "call date").
bool meeting_attribute(std::string_view attribute);
// Says something waits on someone or something: "waiting on", "blocked by", "on hold until".
bool says_waiting(const Words& s);

// The reasons, one line each.
std::string you_owe(std::string_view to, std::string_view what);
std::string chase(std::string_view who, std::string_view what);
std::string project_waiting(std::string_view project, std::string_view author);
std::string project_overdue(std::string_view project, std::size_t overdue);
std::string meeting_prep(std::string_view person, std::string_view day, std::size_t open_commitments);
std::string decision(std::string_view from, std::string_view subject);
std::string escalation(std::string_view from, std::string_view subject);

}  // namespace qz::briefing::lexicon
