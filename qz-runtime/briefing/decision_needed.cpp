/*
 * Finds personal mail to the owner that asks for a decision and has had no answer from the owner.
 * A first pass groups the owner's own messages by thread, so that the second pass compares a
 * request only with the owner's mail in the same thread.
 */
#include <unordered_map>

#include "lexicon.hpp"
#include "preferences.hpp"
#include "rules.hpp"

namespace qz::briefing {

namespace {

// Whether the owner wrote in the thread to `asker` after message `index`.
bool answered(const Inputs& in, const std::vector<std::size_t>& owner_mail, std::size_t index) {
  const auto& ask = *in.mail[index].digest;
  auto asked_at = ask.utc_minute.value_or(0);
  for (auto i : owner_mail) {
    const auto& reply = *in.mail[i].digest;
    auto at = reply.utc_minute.value_or(0);
    // Within the same minute the position in in.mail decides: for a request at index 5, a reply at
    // index 7 counts and one at index 3 doesn't. A message without a send time counts as minute 0.
    if (at < asked_at || (at == asked_at && i < index)) continue;
    for (const auto* list : {&reply.to, &reply.cc}) {
      for (const auto& a : *list) {
        if (a.email == ask.from.email) return true;
      }
    }
  }
  return false;
}

}  // namespace

std::vector<Item> decisions_needed(const Inputs& in) {
  // The owner's own messages, by thread.
  std::unordered_map<std::string, std::vector<std::size_t>> owner_mail;
  for (std::size_t i = 0; i < in.mail.size(); ++i) {
    const auto& d = *in.mail[i].digest;
    // Mail with an empty thread is not grouped, or a reply without a subject would seem to answer
    // every request without one.
    if (d.sent_by(in.owner) && !d.thread.empty()) owner_mail[d.thread].push_back(i);
  }
  static const std::vector<std::size_t> none;
  std::vector<Item> items;
  for (std::size_t i = 0; i < in.mail.size(); ++i) {
    const auto& d = *in.mail[i].digest;
    if (!in.mail[i].personal || d.sent_by(in.owner) || !d.addressed_to(in.owner)) continue;
    const auto* ask = d.first(Signal::decision);
    if (!ask) continue;
    auto thread = owner_mail.find(d.thread);
    if (answered(in, thread == owner_mail.end() ? none : thread->second, i)) continue;
    auto item = message_item(k_decision_needed, d, ask->quote, in);
    item.reason = lexicon::decision(item.people.front().name, d.subject);
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace qz::briefing
