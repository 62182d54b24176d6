/*
 * Holds the date tests for commitments and the helpers that build quotes and items from mail and
 * commitments. Senders are named through Inputs::name_of, so one address reads the same
 * throughout.
 */
#include "briefing_inputs.hpp"

#include "calendar.hpp"

namespace qz::briefing {

bool Commitment::counts_on(const CivilDate& today) const {
  if (status != "open") return false;
  auto until = parse_day(snoozed_until);
  // The snooze ends on its day: until 2025-03-10, the commitment is out on the 9th and counts on
  // the 10th. A missing or unreadable day means no snooze.
  return !until || *until <= today;
}

bool Commitment::overdue_on(const CivilDate& today) const {
  auto due = parse_day(due_date);
  // Due today is not yet overdue.
  return due && *due < today && counts_on(today);
}

std::string Inputs::name_of(const MailAddress& a) const {
  // The owner's set name wins, then the recognised name, then the message's own, and last the bare
  // address.
  if (owner_address(owner, a.email) && !owner.name.empty()) return owner.name;
  if (auto it = names.find(a.email); it != names.end() && !it->second.empty()) return it->second;
  if (!a.name.empty()) return a.name;
  return a.email;
}

Quote quote_of(const Commitment& c, const Inputs& in) {
  Quote q{std::string(c.quote), std::string(c.source_file), "", std::string(c.who), ""};
  // Without a message, the quote is attributed to the person who committed and has no date.
  if (c.mail) {
    q.artifact_ref = c.mail->ref;
    q.from = in.name_of(c.mail->from);
    q.date = c.mail->day_text();
  }
  return q;
}

Quote quote_of(const MailDigest& mail, const std::string& text, const Inputs& in) {
  return {text, mail.label, mail.ref, in.name_of(mail.from), mail.day_text()};
}

Item message_item(std::string_view rule, const MailDigest& mail, const std::string& quote, const Inputs& in) {
  Item item;
  item.id = std::string(rule) + ":" + mail.ref;
  item.rule = rule;
  item.people.push_back({in.name_of(mail.from), mail.from.email});
  item.quotes.push_back(quote_of(mail, quote, in));
  item.about.push_back(mail.ref);
  item.minute = mail.utc_minute.value_or(0);
  return item;
}

std::optional<ProjectRef> project_named(const Inputs& in, std::string_view article_ref) {
  if (article_ref.empty()) return std::nullopt;
  auto it = in.project_at.find(article_ref);
  if (it == in.project_at.end()) return std::nullopt;
  const auto& p = in.projects[it->second];
  return ProjectRef{p.article_ref, p.title};
}

}  // namespace qz::briefing
