/*
 * Decides which facts are kept and which pairs of them conflict. Each combination of project,
 * attribute and thread has one standing fact, the first admitted, and same_value tells whether the
 * next one restates or contradicts it.
 */
#include "conflicts.hpp"

#include "text.hpp"

namespace qz {

bool same_value(std::string_view a, std::string_view b) {
  if (a == b) return true;
  if (text::lower(a) == text::lower(b)) return true;
  auto month_day = [](std::string_view v) -> std::string_view {
    if (v.size() == 7 && v.substr(0, 2) == "--") return v.substr(2);
    if (v.size() == 10 && v[4] == '-' && v[7] == '-') return v.substr(5);
    return {};
  };
  auto ma = month_day(a);
  auto mb = month_day(b);
  // Exactly one side may lack its year: "--03-12" matches "2024-03-12", but "2023-03-12" and
  // "2024-03-12" differ.
  bool one_without_year = (a.size() == 7) != (b.size() == 7);
  return !ma.empty() && one_without_year && ma == mb;
}

bool FactLedger::admit(const FactFinding& fact, bool quoted, std::optional<ConflictFinding>* conflict) {
  if (conflict) conflict->reset();
  auto key = fact.project_key + "\x1f" + fact.attribute + "\x1f" + fact.thread;
  auto it = groups_.find(key);
  if (it == groups_.end()) {
    groups_.emplace(std::move(key), Group{fact, {}});
    return true;
  }
  auto& g = it->second;
  if (same_value(fact.value, g.standing.value)) return !quoted;
  for (const auto& v : g.contradicting) {
    if (same_value(v, fact.value)) return false;
  }
  g.contradicting.push_back(fact.value);
  // The later statement by the messages' dates contradicts the earlier, whatever order
  // they were read in.
  bool earlier = !fact.written.empty() && !g.standing.written.empty() && fact.written < g.standing.written;
  // Only the order inside the conflict follows the dates; the standing fact is not replaced, even
  // by one written earlier.
  if (conflict)
    *conflict = earlier ? ConflictFinding{fact.project_key, fact.attribute, fact, g.standing}
                        : ConflictFinding{fact.project_key, fact.attribute, g.standing, fact};
  return true;
}

}  // namespace qz
