#pragma once
// People and organisations across the mailbox: every person's addresses under one
// record when the name matches, their best-written name and role, and each
// organisation (a registrable domain that is not a personal mail provider) under the
// name its people's signatures give it. Messages are added as they come; a record,
// once made, keeps its address and only gains messages.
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

class PeopleRegistry {
 public:
  // Adds what one message shows; `artifact` counts up from 0 in the order added.
  void add(const PeopleEvidence& evidence, std::size_t artifact, const std::string& ref);
  // Makes or extends the records for everything added since the last call. Answers
  // the indices of the people and organisations that are new or gained messages.
  void settle(std::vector<std::size_t>* changed_people, std::vector<std::size_t>* new_organisations);

  const std::vector<PersonFinding>& people() const { return people_; }
  const std::vector<OrganisationFinding>& organisations() const { return organisations_; }
  // The person's record for an address, or for a full name (or a first name only one
  // person has); null when none.
  const PersonFinding* find(const std::string& email) const;
  const PersonFinding* find_by_name(const std::string& name) const;

 private:
  struct Entry {
    std::string email;
    std::vector<std::pair<std::string, int>> names;  // name → weight
    std::string role;
    std::vector<std::size_t> artifacts;  // message indices, ascending
    std::vector<std::string> refs;       // their references
    std::size_t first = 0;
    std::size_t parent = 0;
    std::size_t person = static_cast<std::size_t>(-1);  // record index once made
    std::size_t recorded = 0;                           // how many artifacts the record has
    bool touched = false;
  };
  std::size_t root(std::size_t i);
  std::string best_name(const Entry& e) const;

  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t> entry_of_;
  std::unordered_map<std::string, std::size_t> entry_of_name_;  // folded full name → entry
  std::vector<std::size_t> touched_;
  std::vector<PersonFinding> people_;
  std::unordered_map<std::string, std::size_t> person_of_email_;
  std::unordered_map<std::string, std::size_t> person_of_name_;  // folded full name → record
  std::unordered_map<std::string, std::vector<std::size_t>> person_of_first_name_;
  std::vector<OrganisationFinding> organisations_;
  std::unordered_map<std::string, std::size_t> organisation_of_;
  std::unordered_map<std::string, std::vector<std::pair<std::string, int>>> org_votes_;
  std::vector<std::string> pending_domains_;
};

}  // namespace qz
