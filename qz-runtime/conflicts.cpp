/*
 * Settles facts from many messages by comparing each with the first one seen for its project and
 * attribute. settle_facts makes a single pass, so the order of the candidates decides which value
 * stands, and same_value decides what counts as agreement.
 */
#include "conflicts.hpp"

#include <map>
#include <string>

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
  // Exactly one side must lack the year: "--03-14" equals "2001-03-14", but "2001-03-14" and
  // "2002-03-14" differ.
  bool one_without_year = (a.size() == 7) != (b.size() == 7);
  return !ma.empty() && one_without_year && ma == mb;
}

SettledFacts settle_facts(const std::vector<FactCandidate>& candidates) {
  SettledFacts out;
  struct Group {
    std::size_t standing;                // index in out.facts
    std::vector<std::string> contradicting;  // values already raised
  };
  std::map<std::pair<std::string, std::string>, Group> groups;
  for (const auto& c : candidates) {
    auto key = std::make_pair(c.fact.project_key, c.fact.attribute);
    auto it = groups.find(key);
    if (it == groups.end()) {
      // The first candidate stands even when it is quoted.
      groups.emplace(key, Group{out.facts.size(), {}});
      out.facts.push_back(c.fact);
      continue;
    }
    auto& g = it->second;
    const auto& standing = out.facts[g.standing];
    if (same_value(c.fact.value, standing.value)) {
      if (!c.quoted) out.facts.push_back(c.fact);
      continue;
    }
    bool raised = false;
    for (const auto& v : g.contradicting) raised = raised || same_value(v, c.fact.value);
    if (raised) continue;
    g.contradicting.push_back(c.fact.value);
    // standing refers into out.facts, so it must be used before the push below, which may move the
    // elements.
    out.conflicts.push_back({key.first, key.second, standing, c.fact});
    out.facts.push_back(c.fact);
  }
  return out;
}

}  // namespace qz
