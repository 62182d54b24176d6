/*
 * Lists personal mail from others whose wording escalates, sent between the previous briefing and
 * the end of today. Both limits are local times turned into UTC minutes, so they compare directly
 * with a digest's send time.
 */
#include "calendar.hpp"
#include "lexicon.hpp"
#include "preferences.hpp"
#include "rules.hpp"
#include "schedule.hpp"

namespace qz::briefing {

std::vector<Item> new_escalations(const Inputs& in) {
  const long since = utc_minutes(previous_briefing(in.prefs, in.today));
  // Midnight at the start of tomorrow, itself excluded, so mail sent at 23:59 today still counts.
  const long until = utc_minutes({in.today.plus_days(1), 0});
  std::vector<Item> items;
  for (const auto& mail : in.mail) {
    const auto& d = *mail.digest;
    // Mail without a send time can't be placed in the window and is left out.
    if (!mail.personal || d.sent_by(in.owner) || !d.utc_minute) continue;
    if (*d.utc_minute < since || *d.utc_minute >= until) continue;
    const auto* wording = d.first(Signal::escalation);
    if (!wording) continue;
    auto item = message_item(k_new_escalation, d, wording->quote, in);
    item.reason = lexicon::escalation(item.people.front().name, d.subject);
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace qz::briefing
