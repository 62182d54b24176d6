/*
 * Turns each overdue commitment in which the owner has a role into one item: something to deliver
 * when the owner is the promiser, someone to chase otherwise. The commitment's ref goes into
 * `about`, by which needs_me later drops an item that brings nothing new.
 */
#include "lexicon.hpp"
#include "preferences.hpp"
#include "rules.hpp"

namespace qz::briefing {

namespace {

// Who a commitment the owner made is owed to: the message's addressees (its Cc when it
// has no other), else the commitment's "to" as written.
std::vector<Person> owed_to(const Commitment& c, const Inputs& in) {
  std::vector<Person> out;
  if (c.mail) {
    // To is tried before Cc, and the loop stops at the first list that yields anyone, so Cc people
    // are left out as soon as To holds one address that isn't the owner's.
    for (const auto* list : {&c.mail->to, &c.mail->cc}) {
      for (const auto& a : *list) {
        if (!owner_address(in.owner, a.email) && !a.email.empty()) out.push_back({in.name_of(a), a.email});
      }
      if (!out.empty()) break;
    }
  }
  if (out.empty() && !c.to.empty()) out.push_back({std::string(c.to), ""});
  return out;
}

}  // namespace

std::vector<Item> broken_commitments(const Inputs& in) {
  std::vector<Item> items;
  for (const auto& c : in.commitments) {
    if (c.owner_role.empty() || !c.overdue_on(in.today)) continue;
    Item item;
    item.id = std::string(k_broken_commitment) + ":" + std::string(c.ref);
    item.rule = k_broken_commitment;
    if (c.owner_role == "promiser") {
      item.kind = "you_owe";
      item.people = owed_to(c, in);
      // people is empty only when c.to is empty too, so you_owe then gets an empty name and writes
      // "someone".
      item.reason = lexicon::you_owe(item.people.empty() ? c.to : std::string_view(item.people.front().name), c.what);
    } else {
      item.kind = "chase";
      item.people.push_back({std::string(c.who), c.who_email});
      item.reason = lexicon::chase(c.who, c.what);
    }
    item.project = project_named(in, c.article_ref);
    item.due_date = c.due_date;
    item.commitment_ref = c.ref;
    item.quotes.push_back(quote_of(c, in));
    item.about.emplace_back(c.ref);
    if (c.mail && c.mail->utc_minute) item.minute = *c.mail->utc_minute;
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace qz::briefing
