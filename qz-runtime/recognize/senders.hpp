#pragma once
// Who writes: people, role addresses (info@, orders@, a team) and automated senders
// (no-reply, notifications, mailer daemons, lists, out-of-office replies); the
// organisation an address belongs to (its registrable domain, none for personal mail
// providers); and what a signature says about its writer.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "message.hpp"

namespace qz {

enum class SenderClass { person, role, automated };

// A mailing list's own address or its machinery: "tmda-users@", "foo-request@",
// "owner-foo@", "x@lists.example.org".
bool list_address(std::string_view email);

// By the address and its display name alone.
SenderClass classify_address(const MailAddress& address);

// "mail.kesselwerk.de" → "kesselwerk.de", "studio.example.co.uk" → "example.co.uk".
std::string registrable_domain(std::string_view domain);
std::string domain_of(std::string_view email);
// gmail.com, outlook.com, ...: an address there says nothing of an organisation.
bool personal_mail_domain(std::string_view registrable);

// A domain of one's own name, not an organisation's: "ckloiber@ckloiber.com",
// "Mark Lucas <mark@mlucas.net>", "Craig Hughes <craig@hughes-family.org>".
bool own_name_domain(const MailAddress& address);

// "marcus.bell@x" → "Marcus Bell"; "" when the address does not spell a name.
std::string name_from_address(std::string_view email);
// "Brightlinebuild" for "brightlinebuild.com": the fallback organisation name.
std::string name_from_domain(std::string_view registrable);
// The name can be the address's owner: "Gary Novak" and gnovak@, "Inès" and ines@.
bool name_matches_address(std::string_view name, std::string_view email);
// An organisation's name fits its domain: "Brightline Builders" and brightlinebuild.com.
bool name_fits_domain(std::string_view name, std::string_view registrable);
// The organisation in a role or automated sender's name: "Strukt Software Billing" →
// "Strukt Software", "Northfield Orders" → "Northfield".
std::string organisation_in_sender_name(std::string_view name);
// "GmbH", "Ltd", "Inc." at the end of a name.
bool has_legal_form(std::string_view name);

struct SignatureInfo {
  std::string name;
  std::string role;
  std::vector<std::string> org_candidates;  // in the order written
};

// What a signature's lines say about the sender (whose address checks the name).
std::optional<SignatureInfo> read_signature(std::string_view signature_text, std::string_view sender_email);

}  // namespace qz
