#include <map>
#include <unordered_map>
#include <utility>

#include "calendar.hpp"
#include "lexicon.hpp"
#include "preferences.hpp"
#include "rules.hpp"
#include "schedule.hpp"

namespace qz::briefing {

namespace {

// The one person a message is between the owner and: the sender of mail written to the
// owner, or the one recipient of mail the owner wrote.
std::optional<MailAddress> other_party(const MailDigest& d, const Owner& owner) {
  if (d.sent_by(owner)) {
    std::optional<MailAddress> only;
    for (const auto& a : d.to) {
      if (owner_address(owner, a.email)) continue;
      if (only) return std::nullopt;
      only = a;
    }
    return only;
  }
  if (d.addressed_to(owner) && !d.from.email.empty()) return d.from;
  return std::nullopt;
}

// The open commitments between the owner and each person, by the person's address: made
// to the owner by them, or made by the owner in a message to them.
std::unordered_map<std::string, std::vector<const Commitment*>> open_with(const Inputs& in) {
  std::unordered_map<std::string, std::vector<const Commitment*>> out;
  for (const auto& c : in.commitments) {
    if (!c.counts_on(in.today)) continue;
    if (c.owner_role == "promised_to") {
      out[c.who_email].push_back(&c);
    } else if (c.owner_role == "promiser" && c.mail) {
      for (const auto* list : {&c.mail->to, &c.mail->cc}) {
        for (const auto& a : *list) {
          if (!owner_address(in.owner, a.email)) out[a.email].push_back(&c);
        }
      }
    }
  }
  return out;
}

struct Meeting {
  MailAddress with;
  CivilDate day;
  const MailDigest* mail;
  std::string quote;
};

}  // namespace

std::vector<Item> one_on_one_preps(const Inputs& in) {
  const auto last = next_working_day(in.prefs, in.today);
  // The latest word of each meeting: one per person and day.
  std::map<std::pair<std::string, std::string>, Meeting> meetings;
  auto note = [&](const MailDigest& d, const CivilDate& day, const std::string& quote) {
    if (day < in.today || day > last || (d.day && day < *d.day)) return;
    auto with = other_party(d, in.owner);
    if (!with || with->email.empty()) return;
    auto& m = meetings[{with->email, day.iso()}];
    if (!m.mail || d.utc_minute.value_or(0) >= m.mail->utc_minute.value_or(0)) m = {*with, day, &d, quote};
  };
  for (const auto& mail : in.mail) {
    if (!mail.personal) continue;
    for (const auto& f : mail.digest->flagged) {
      if (f.signal == Signal::meeting && f.day) note(*mail.digest, *f.day, f.quote);
    }
  }
  for (const auto& fact : in.facts) {
    auto day = parse_day(fact.day);
    bool meeting =
        fact.attribute.find("meeting") != std::string::npos || fact.attribute.find("call") != std::string::npos;
    if (meeting && day && fact.mail) note(*fact.mail, *day, fact.quote);
  }
  const auto commitments = open_with(in);
  std::vector<Item> items;
  for (const auto& [key, m] : meetings) {
    Item item;
    item.id = std::string(k_one_on_one_prep) + ":" + key.first + ":" + key.second;
    item.rule = k_one_on_one_prep;
    item.people.push_back({in.name_of(m.with), m.with.email});
    item.due_date = key.second;
    item.quotes.push_back(quote_of(*m.mail, m.quote, in));
    std::size_t open = 0;
    if (auto it = commitments.find(m.with.email); it != commitments.end()) {
      for (const auto* c : it->second) {
        ++open;
        item.quotes.push_back(quote_of(*c, in));
      }
    }
    item.reason = lexicon::meeting_prep(item.people.front().name, key.second, open);
    item.about.push_back(item.id);
    item.minute = m.mail->utc_minute.value_or(0);
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace qz::briefing
