#pragma once
// Promises in one sentence: the writer's own ("I'll send ...", "we will ..."), their
// organisation's ("our design team will deliver ...") and a promised result ("the
// final cut will be with you by ..."). Questions, conditionals, refusals, hedges and
// past actions are not promises.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dates.hpp"

namespace qz {

struct PromiseHit {
  std::size_t what_start = 0;  // byte offset in the sentence where the promise reads from
  std::string due;             // the deadline phrase as written, or ""
  std::size_t due_start = 0;   // its byte range in the sentence
  std::size_t due_end = 0;
  std::optional<CivilDate> due_date;
  std::size_t what_end = std::string_view::npos;  // where the next promise of the sentence starts
};

std::optional<PromiseHit> promise_in(std::string_view sentence, const DateContext& ctx);
// Every promise of a sentence, in order: "We'll have the hoarding up Monday and I'll
// send the plan within 5 working days" holds two; so does "I can have the CGIs to you
// by Tuesday and the flythrough by the end of the month".
std::vector<PromiseHit> promises_in(std::string_view sentence, const std::vector<text::Token>& tokens,
                                    const DateContext& ctx);
// The same with the sentence's tokens (text::tokenize(sentence)) already at hand.
std::optional<PromiseHit> promise_in(std::string_view sentence, const std::vector<text::Token>& tokens,
                                     const DateContext& ctx);

}  // namespace qz
