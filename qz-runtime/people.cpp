/*
 * Merges the addresses seen across artifacts into people, and names the organisations behind their
 * domains. merge_people first builds one entry per address with weighted names, then joins entries
 * whose full names match, and finally turns each group into one PersonFinding. Every address of a
 * group leads to the same person through person_of_email, which PeopleIndex::find reads. Artifacts
 * are handled as positions: evidence[a] belongs to refs[a], so both lists must run in the same
 * order.
 */
#include "people.hpp"

#include <algorithm>
#include <map>

namespace qz {

namespace {

// One address. `parent` links entries of the same person as a union-find forest, where a root is
// its own parent. `artifacts` holds ascending positions without repeats, and `first` is the
// position at which the address first appeared.
struct Entry {
  std::string email;
  std::map<std::string, int> names;  // name → weight
  std::string role;
  std::vector<std::size_t> artifacts;
  std::size_t first = 0;
  std::size_t parent = 0;
};

// Finds the group's root and shortens the path on the way by pointing nodes at their grandparents.
// With 3→2→1→0, starting at 3 links 3 to 1, moves there and then reaches 0.
std::size_t root(std::vector<Entry>& e, std::size_t i) {
  while (e[i].parent != i) i = e[i].parent = e[e[i].parent].parent;
  return i;
}

std::size_t word_count(std::string_view s) { return text::tokenize(s).size(); }

std::string best_name(const std::map<std::string, int>& names) {
  std::string best;
  int weight = -1;
  for (const auto& [name, w] : names) {
    // A name of two or more words gets a bonus of 3: "Ann Lee" with weight 1 scores 5 and beats
    // "Ann" with weight 2, which scores 4. On equal scores the first in map order wins.
    int score = w * 2 + (word_count(name) >= 2 ? 3 : 0);
    if (score > weight) {
      best = name;
      weight = score;
    }
  }
  return best;
}

}  // namespace

const PersonFinding* PeopleIndex::find(const std::string& email) const {
  auto it = person_of_email.find(email);
  return it == person_of_email.end() ? nullptr : &people[it->second];
}

// A full-name match wins, even after a first-name match has been noted. Otherwise the name must
// begin exactly one person's full name; with two matches the answer is null rather than a guess.
// The added space keeps "Ann" from matching "Anna Lee".
const PersonFinding* PeopleIndex::find_by_name(const std::string& name) const {
  auto key = text::fold(name);
  if (key.empty()) return nullptr;
  const PersonFinding* by_first = nullptr;
  int first_matches = 0;
  for (const auto& p : people) {
    auto full = text::fold(p.name);
    if (full == key) return &p;
    if (full.starts_with(key + " ")) {
      by_first = &p;
      ++first_matches;
    }
  }
  return first_matches == 1 ? by_first : nullptr;
}

PeopleIndex merge_people(const std::vector<const PeopleEvidence*>& evidence, const std::vector<std::string>& refs) {
  PeopleIndex index;
  std::vector<Entry> entries;
  std::unordered_map<std::string, std::size_t> entry_of;
  // Finds or creates the entry for an address. The reference holds only until the next new
  // address, since push_back may move the entries.
  auto entry = [&](const std::string& email, std::size_t a) -> Entry& {
    auto [it, inserted] = entry_of.try_emplace(email, entries.size());
    if (inserted) {
      Entry e;
      e.email = email;
      e.first = a;
      e.parent = entries.size();
      entries.push_back(std::move(e));
    }
    return entries[it->second];
  };
  // Organisation names offered per domain, with their weight.
  std::map<std::string, std::map<std::string, int>> org_votes;
  std::vector<std::string> domain_order;
  for (std::size_t a = 0; a < evidence.size(); ++a) {
    const auto& ev = *evidence[a];
    for (const auto& seen : ev.addresses) {
      if (seen.sender_class != SenderClass::person || seen.address.email.empty()) continue;
      auto& e = entry(seen.address.email, a);
      if (!seen.address.name.empty() && word_count(seen.address.name) <= 5) e.names[seen.address.name] += 1;
      // Artifacts are walked in ascending order, so comparing with the last position is enough to
      // prevent repeats.
      if (e.artifacts.empty() || e.artifacts.back() != a) e.artifacts.push_back(a);
    }
    for (const auto& sig : ev.signatures) {
      // A signature only adds to an address that already has an entry, so it cannot bring in a
      // person by itself. This is why addresses are handled first.
      auto it = entry_of.find(sig.email);
      if (it == entry_of.end()) continue;
      auto& e = entries[it->second];
      if (!sig.info.name.empty()) e.names[sig.info.name] += 2;
      if (e.role.empty()) e.role = sig.info.role;
      auto d = registrable_domain(domain_of(sig.email));
      for (const auto& c : sig.info.org_candidates) {
        // A candidate that fits the domain outweighs one with a legal form, which outweighs a
        // plain one. Repeated sightings add up.
        int w = name_fits_domain(c, d) ? 3 : has_legal_form(c) ? 2 : 1;
        org_votes[d][c] += w;
      }
    }
    for (const auto& [d, name] : ev.org_names) {
      if (name_fits_domain(name, d)) org_votes[d][name] += 2;
    }
  }
  // One person across addresses when the full name matches.
  std::unordered_map<std::string, std::size_t> by_name;
  std::vector<std::string> names(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    names[i] = best_name(entries[i].names);
    if (names[i].empty()) names[i] = name_from_address(entries[i].email);
    // A single word is too weak to join on; two people called "Ann" stay apart.
    if (word_count(names[i]) < 2) continue;
    auto [it, inserted] = by_name.try_emplace(text::fold(names[i]), i);
    // Linking root to root, not entry to entry, joins the two groups whole.
    if (!inserted) entries[root(entries, i)].parent = root(entries, it->second);
  }
  std::map<std::size_t, std::vector<std::size_t>> groups;  // root → members, in first-seen order
  for (std::size_t i = 0; i < entries.size(); ++i) groups[root(entries, i)].push_back(i);
  std::vector<std::pair<std::size_t, std::vector<std::size_t>>> ordered(groups.begin(), groups.end());
  // Groups are ordered by their first member, so the result does not depend on which entry became
  // the root.
  std::sort(ordered.begin(), ordered.end(), [&](const auto& x, const auto& y) {
    return entries[x.second.front()].first < entries[y.second.front()].first ||
           (entries[x.second.front()].first == entries[y.second.front()].first && x.second.front() < y.second.front());
  });
  for (const auto& [r, members] : ordered) {
    (void)r;
    // The address to keep: an organisation's over a personal one, then the most used.
    std::size_t keep = members.front();
    for (auto m : members) {
      auto personal = [&](std::size_t i) { return personal_mail_domain(registrable_domain(domain_of(entries[i].email))); };
      // When just one of the two is personal, the other wins whatever its use. Artifact counts
      // decide only between addresses of the same sort, and a tie keeps the earlier one.
      if (personal(keep) != personal(m)) {
        if (personal(keep)) keep = m;
        continue;
      }
      if (entries[m].artifacts.size() > entries[keep].artifacts.size()) keep = m;
    }
    std::map<std::string, int> all_names;
    std::vector<std::size_t> arts;
    std::string role;
    for (auto m : members) {
      for (const auto& [name, w] : entries[m].names) all_names[name] += w;
      arts.insert(arts.end(), entries[m].artifacts.begin(), entries[m].artifacts.end());
      if (role.empty()) role = entries[m].role;
    }
    // The kept address's own role goes before the first one found among the members.
    if (!entries[keep].role.empty()) role = entries[keep].role;
    // Two addresses of one person can share an artifact. unique removes only neighbouring repeats,
    // hence the sort.
    std::sort(arts.begin(), arts.end());
    arts.erase(std::unique(arts.begin(), arts.end()), arts.end());
    PersonFinding p;
    p.email = entries[keep].email;
    p.name = best_name(all_names);
    if (p.name.empty()) p.name = name_from_address(p.email);
    if (p.name.empty()) p.name = p.email;
    p.role = role;
    p.domain = registrable_domain(domain_of(p.email));
    for (auto a : arts) p.artifacts.push_back(refs[a]);
    // The size before the push is this person's position, so these entries must be written first.
    for (auto m : members) index.person_of_email[entries[m].email] = index.people.size();
    index.people.push_back(std::move(p));
    for (auto m : members) {
      auto d = registrable_domain(domain_of(entries[m].email));
      if (!personal_mail_domain(d) && std::find(domain_order.begin(), domain_order.end(), d) == domain_order.end())
        domain_order.push_back(d);
    }
  }
  // Organisations in the order their people appear.
  std::unordered_map<std::string, std::size_t> first_of_domain;
  for (const auto& e : entries) {
    auto d = registrable_domain(domain_of(e.email));
    auto [it, inserted] = first_of_domain.try_emplace(d, e.first);
    if (!inserted) it->second = std::min(it->second, e.first);
  }
  // Domains that first appear in the same artifact keep the order in which they were collected.
  std::stable_sort(domain_order.begin(), domain_order.end(),
                   [&](const std::string& x, const std::string& y) { return first_of_domain[x] < first_of_domain[y]; });
  for (const auto& d : domain_order) {
    std::string name;
    int best = 0;
    bool fits = false;
    auto it = org_votes.find(d);
    if (it != org_votes.end()) {
      for (const auto& [candidate, w] : it->second) {
        if (w > best) {
          best = w;
          name = candidate;
          fits = name_fits_domain(candidate, d);
        }
      }
    }
    // A candidate that does not fit the domain needs a weight of at least 2: a single plain
    // sighting weighs 1 and gives way to a name made from the domain, while two sightings are
    // enough.
    if (name.empty() || (best < 2 && !fits)) name = name_from_domain(d);
    index.organisations.push_back({d, name});
  }
  return index;
}

}  // namespace qz
