#pragma once
// Facts across messages and their contradictions. Within one project and subject the
// earliest statement stands; a later statement of another value contradicts it and
// becomes a conflict, once per value. Restating the standing value in one's own words
// confirms it; repeating any value in quoted text, or repeating a contradicting value,
// adds nothing.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "findings.hpp"

namespace qz {

class FactLedger {
 public:
  // Takes the next fact in the order the messages were attached. Answers whether it
  // is kept; a contradiction of the standing fact comes back in `conflict`.
  bool admit(const FactFinding& fact, bool quoted, std::optional<ConflictFinding>* conflict);

 private:
  struct Group {
    FactFinding standing;
    std::vector<std::string> contradicting;
  };
  std::unordered_map<std::string, Group> groups_;  // project and attribute → its facts
};

// Two normalised values that say the same thing (dates without a year match any year).
bool same_value(std::string_view a, std::string_view b);

}  // namespace qz
