#pragma once
// Whether the owner made a commitment or is the one it was made to.
#include <string>

#include "mail_digest.hpp"
#include "owner.hpp"

namespace qz::briefing {

// "promiser" when the owner made it; "promised_to" when the message carrying it was
// written to the owner (To or Cc) by someone else who made it; "" otherwise or when
// the owner is not known.
std::string owner_role(const std::string& who_email, const MailDigest* mail, const Owner& owner);

}  // namespace qz::briefing
