/*
 * Finds the projects that are held up, either because the latest message naming them has a waiting
 * signal or because someone other than the owner is overdue on a commitment to them. Overdue
 * commitments are first grouped by project, then each project with at least one of the two grounds
 * yields one item. A waiting message sets the reason and comes first among the quotes; the overdue
 * commitments follow it.
 */
#include <algorithm>
#include <string_view>

#include "lexicon.hpp"
#include "preferences.hpp"
#include "rules.hpp"

namespace qz::briefing {

std::vector<Item> blocked_projects(const Inputs& in) {
  const auto& latest = in.latest_mention;
  std::vector<std::vector<const Commitment*>> overdue(in.projects.size());
  for (const auto& c : in.commitments) {
    if (c.owner_role == "promiser" || owner_address(in.owner, c.who_email) || !c.overdue_on(in.today)) continue;
    if (auto it = in.project_at.find(c.article_ref); it != in.project_at.end()) overdue[it->second].push_back(&c);
  }
  std::vector<Item> items;
  for (std::size_t p = 0; p < in.projects.size(); ++p) {
    const Flagged* waiting = nullptr;
    const MailDigest* mail = nullptr;
    // The size test lets latest_mention be shorter than projects; a project past its end counts as
    // not mentioned.
    if (p < latest.size() && latest[p] != k_no_mention) {
      mail = in.mail[latest[p]].digest;
      waiting = mail->first(Signal::waiting);
    }
    auto& late = overdue[p];
    if (!waiting && late.empty()) continue;
    const auto& project = in.projects[p];
    Item item;
    item.id = std::string(k_blocked_project) + ":" + project.article_ref;
    item.rule = k_blocked_project;
    item.project = ProjectRef{project.article_ref, project.title};
    if (waiting) {
      item.reason = lexicon::project_waiting(project.title, in.name_of(mail->from));
      item.people.push_back({in.name_of(mail->from), mail->from.email});
      item.quotes.push_back(quote_of(*mail, waiting->quote, in));
      item.about.push_back(mail->ref);
      item.minute = mail->utc_minute.value_or(0);
    } else {
      item.reason = lexicon::project_overdue(project.title, late.size());
    }
    // Days written YYYY-MM-DD sort as text in calendar order, so the first commitment in the loop
    // below gives the item its earliest due date.
    std::sort(late.begin(), late.end(), [](auto* a, auto* b) { return a->due_date < b->due_date; });
    for (const auto* c : late) {
      Person who{std::string(c->who), c->who_email};
      if (std::find(item.people.begin(), item.people.end(), who) == item.people.end()) item.people.push_back(who);
      item.quotes.push_back(quote_of(*c, in));
      item.about.emplace_back(c->ref);
      if (item.due_date.empty()) item.due_date = c->due_date;
      // A waiting message has already set the time; without one, the newest message carrying an
      // overdue commitment does.
      if (!waiting && c->mail && c->mail->utc_minute) item.minute = std::max(item.minute, *c->mail->utc_minute);
    }
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace qz::briefing
