/*
 * Decides the owner's side of a commitment, testing for the promiser first so that owners copied
 * on their own message stay the promiser.
 */
#include "owner_role.hpp"

namespace qz::briefing {

std::string owner_role(const std::string& who_email, const MailDigest* mail, const Owner& owner) {
  if (!owner.known() || who_email.empty()) return "";
  if (owner_address(owner, who_email)) return "promiser";
  if (mail && mail->addressed_to(owner)) return "promised_to";
  return "";
}

}  // namespace qz::briefing
