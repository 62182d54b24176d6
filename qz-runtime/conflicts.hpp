#pragma once
// Facts across messages and their contradictions. Within one project and subject the
// earliest statement stands; a later statement of another value contradicts it and
// becomes a conflict, once per value. Restating the standing value in one's own words
// confirms it; repeating any value in quoted text, or repeating a contradicting value,
// adds nothing.
#include <vector>

#include "findings.hpp"

namespace qz {

struct FactCandidate {
  FactFinding fact;
  bool quoted = false;  // from quoted text rather than the writer's own or a forwarded message
};

struct SettledFacts {
  std::vector<FactFinding> facts;
  std::vector<ConflictFinding> conflicts;
};

// `candidates` in the order the messages were attached.
SettledFacts settle_facts(const std::vector<FactCandidate>& candidates);

// Two normalised values that say the same thing (dates without a year match any year).
bool same_value(std::string_view a, std::string_view b);

}  // namespace qz
