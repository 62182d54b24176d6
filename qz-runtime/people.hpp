#pragma once
// People and organisations across the mailbox: every person's addresses under one
// record when the name matches, their best-written name and role, and each
// organisation (a registrable domain that is not a personal mail provider) under the
// name its people's signatures give it.
#include <string>
#include <unordered_map>
#include <vector>

#include "findings.hpp"
#include "senders.hpp"

namespace qz {

// One address as a message shows it.
struct AddressSeen {
  MailAddress address;
  SenderClass sender_class = SenderClass::person;
};

struct SignatureSeen {
  std::string email;
  SignatureInfo info;
};

// What one message says about people and organisations.
struct PeopleEvidence {
  std::vector<AddressSeen> addresses;  // in order of appearance, each address once
  std::vector<SignatureSeen> signatures;
  std::vector<std::pair<std::string, std::string>> org_names;  // (registrable domain, name) from non-person senders
};

struct PeopleIndex {
  std::vector<PersonFinding> people;
  std::vector<OrganisationFinding> organisations;
  std::unordered_map<std::string, std::size_t> person_of_email;  // every address → index in people
  // The person's record for an address (or a name when the address is unknown); null when none.
  const PersonFinding* find(const std::string& email) const;
  const PersonFinding* find_by_name(const std::string& name) const;
};

PeopleIndex merge_people(const std::vector<const PeopleEvidence*>& evidence, const std::vector<std::string>& refs);

}  // namespace qz
