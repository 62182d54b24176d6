#pragma once
// Promises in one sentence: the writer's own ("I'll send ...", "we will ..."), their
// organisation's ("our design team will deliver ...") and a promised result ("the
// final cut will be with you by ..."). Questions, conditionals, refusals, hedges and
// past actions are not promises.
#include <optional>
#include <string>
#include <string_view>

#include "dates.hpp"

namespace qz {

struct PromiseHit {
  std::size_t what_start = 0;  // byte offset in the sentence where the promise reads from
  std::string due;             // the deadline phrase as written, or ""
  std::size_t due_start = 0;   // its byte range in the sentence
  std::size_t due_end = 0;
  std::optional<CivilDate> due_date;
};

std::optional<PromiseHit> promise_in(std::string_view sentence, const DateContext& ctx);
// The same with the sentence's tokens (text::tokenize(sentence)) already at hand.
std::optional<PromiseHit> promise_in(std::string_view sentence, const std::vector<text::Token>& tokens, const DateContext& ctx);

}  // namespace qz
