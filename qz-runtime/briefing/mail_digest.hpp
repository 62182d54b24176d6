#pragma once
// What the briefing needs of one message, read once: who wrote it to whom and when, its
// thread, the author's own text, and the sentences whose wording a rule looks for.
// Messages never change once attached, so a digest is kept for as long as the runtime runs.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dates.hpp"
#include "findings.hpp"
#include "message.hpp"
#include "owner.hpp"

namespace qz::briefing {

enum class Signal { escalation, decision, meeting, waiting };

// A sentence of the author's own text that a rule looks for, verbatim.
struct Flagged {
  Signal signal;
  std::string quote;
  std::optional<CivilDate> day;  // the day a meeting sentence names
};

struct MailDigest {
  std::string ref;
  std::string label;
  MailAddress from;
  std::vector<MailAddress> to;
  std::vector<MailAddress> cc;
  std::string subject;
  std::string thread;                                          // the subject without "Re:" and the like, lower case
  std::optional<CivilDate> day;                                // the Date header's day as written
  std::optional<long> utc_minute;                              // when it was sent, minutes since 1970 in UTC
  std::string own_low;                                         // the author's own text, lower case
  std::vector<std::pair<std::uint32_t, std::uint32_t>> words;  // its words, as ranges of own_low
  std::vector<Flagged> flagged;

  std::string sender_name() const;  // the name written, else the address
  const Flagged* first(Signal s) const;
  bool addressed_to(const Owner& owner) const;  // the owner in To or Cc
  bool sent_by(const Owner& owner) const;
  // "2024-03-28", or "" when the message had no readable Date.
  std::string day_text() const { return day ? day->iso() : std::string(); }
  std::string_view word(std::size_t i) const {
    return std::string_view(own_low).substr(words[i].first, words[i].second - words[i].first);
  }
};

MailDigest digest_mail(const Artifact& artifact);

// Whether a lower-case address is one of the owner's (Owner::is_owner without lower-casing
// again: the briefing asks this of every message).
bool owner_address(const Owner& owner, std::string_view lower_email);

}  // namespace qz::briefing
