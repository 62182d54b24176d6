#pragma once
// What a message is, before what it says: personal mail (to or from the owner, few
// recipients), a team or project list, bulk mail (newsletters, marketing,
// announcements), automated mail (notifications, receipts, bounces, out-of-office) or
// spam. Read from the headers, the mailbox's labels and the own text's wording. Only
// personal and list mail speaks for people: the later stages take from it alone.
#include <string>
#include <string_view>
#include <vector>

#include "message.hpp"
#include "owner.hpp"

namespace qz {

enum class MailClass { personal, list, bulk, automated, spam };

// "personal", "list", "bulk", "automated", "spam": the class as records carry it.
std::string_view mail_class_name(MailClass c);

// Whether what the message says (people, commitments, facts) counts.
inline bool speaks_for_people(MailClass c) { return c == MailClass::personal || c == MailClass::list; }

MailClass classify_mail(const Headers& headers, std::string_view own_text, const Owner& owner);

// Written to one of the owner's addresses (To or Cc), or to an alias at their own company
// domain.
bool written_to_owner(const Headers& headers, const Owner& owner);

// Signs of mass or unsolicited mail in the headers and own text, each counted once.
int spam_marks(const Headers& headers, std::string_view own_text, const Owner& owner);

}  // namespace qz
