/*
 * Gathers what messages show about each address and turns it into one record per person and one
 * per organisation domain. add() only collects: it keeps one entry per address, casts votes for
 * names and marks the entries it touched. settle() must run before the finders show anything new;
 * it joins entries that share a full name, writes or extends their records and names the
 * organisations. Entries and records refer to each other by index, so neither list may be
 * reordered or lose elements.
 */
#include "people.hpp"

#include <algorithm>

namespace qz {

namespace {

// Counts the steps from space to non-space, so leading, trailing and doubled spaces add nothing: "
// Ciara  Doyle " gives 2. A tab does not separate words.
std::size_t word_count(std::string_view s) {
  std::size_t n = 0;
  bool in = false;
  for (char c : s) {
    bool space = c == ' ';
    if (!space && !in) ++n;
    in = !space;
  }
  return n;
}

// Adds to the weight of an exactly equal spelling, or appends a new one. The list keeps first-seen
// order, which best_of relies on to settle ties.
void vote(std::vector<std::pair<std::string, int>>& votes, const std::string& name, int weight) {
  for (auto& [n, w] : votes) {
    if (n == name) {
      w += weight;
      return;
    }
  }
  votes.emplace_back(name, weight);
}

std::string best_of(const std::vector<std::pair<std::string, int>>& names) {
  std::string best;
  int weight = -1;
  for (const auto& [name, w] : names) {
    // With "Ciara Doyle" at weight 1 and "Ciara" at weight 3, the full name scores 2 + 3 + 6 = 11
    // and the short one 6, so the full name wins.
    int score = w * 2 + (word_count(name) >= 2 ? 3 : 0);
    // "Ciara" signing off counts for "Ciara Doyle" in the headers
    if (word_count(name) >= 2) {
      auto first = text::fold(std::string_view(name).substr(0, name.find(' ')));
      for (const auto& [other, v] : names) {
        if (word_count(other) == 1 && text::fold(other) == first) score += v * 2;
      }
    }
    // The strict comparison leaves a tie with the name voted for first. An empty list yields an
    // empty string, which callers replace with a fallback.
    if (score > weight) {
      best = name;
      weight = score;
    }
  }
  return best;
}

bool personal(const std::string& email) { return personal_mail_domain(registrable_domain(domain_of(email))); }

}  // namespace

// Finds the entry that stands for the whole group, pointing entries at their grandparents on the
// way so that later walks are shorter. A root is its own parent.
std::size_t PeopleRegistry::root(std::size_t i) {
  while (entries_[i].parent != i) i = entries_[i].parent = entries_[entries_[i].parent].parent;
  return i;
}

std::string PeopleRegistry::best_name(const Entry& e) const {
  auto name = best_of(e.names);
  return name.empty() ? name_from_address(e.email) : name;
}

// Artifact numbers must not go down from call to call: the duplicate check looks only at the last
// one stored, and the lists are kept ascending by appending.
void PeopleRegistry::add(const PeopleEvidence& ev, std::size_t artifact, const std::string& ref) {
  for (const auto& seen : ev.addresses) {
    if (seen.sender_class != SenderClass::person || seen.address.email.empty()) continue;
    // The index is taken before the entry is pushed, so it is the slot the new entry will fill;
    // parent is set to the same value to make it a group of one.
    auto [it, inserted] = entry_of_.try_emplace(seen.address.email, entries_.size());
    if (inserted) {
      Entry e;
      e.email = seen.address.email;
      e.first = artifact;
      e.parent = entries_.size();
      entries_.push_back(std::move(e));
      auto d = registrable_domain(domain_of(seen.address.email));
      if (!personal_mail_domain(d) && !own_name_domain(seen.address) && !organisation_of_.contains(d) &&
          std::find(pending_domains_.begin(), pending_domains_.end(), d) == pending_domains_.end())
        pending_domains_.push_back(d);
    }
    // Taken only after the push above, which may move the entries and leave an earlier reference
    // dangling.
    auto& e = entries_[it->second];
    // A header name counts 1 and a signature name 2. Names of more than five words get no vote.
    if (!seen.address.name.empty() && word_count(seen.address.name) <= 5) vote(e.names, seen.address.name, 1);
    if (e.artifacts.empty() || e.artifacts.back() != artifact) {
      e.artifacts.push_back(artifact);
      e.refs.push_back(ref);
    }
    if (!e.touched) {
      e.touched = true;
      touched_.push_back(it->second);
    }
  }
  for (const auto& sig : ev.signatures) {
    auto d = registrable_domain(domain_of(sig.email));
    for (const auto& c : sig.info.org_candidates) {
      // A candidate that fits the sender's domain counts 3, one with a legal form 2 and any other
      // 1. The votes are cast even when the address has no entry.
      int w = name_fits_domain(c, d) ? 3 : has_legal_form(c) ? 2 : 1;
      vote(org_votes_[d], c, w);
    }
    auto it = entry_of_.find(sig.email);
    if (it == entry_of_.end()) continue;
    auto& e = entries_[it->second];
    if (!sig.info.name.empty()) vote(e.names, sig.info.name, 2);
    if (e.role.empty()) e.role = sig.info.role;
    if (!e.touched) {
      e.touched = true;
      touched_.push_back(it->second);
    }
  }
  for (const auto& [d, name] : ev.org_names) {
    if (name_fits_domain(name, d)) vote(org_votes_[d], name, 2);
  }
}

// Joining comes first, then records, then organisations. Either output pointer may be null.
void PeopleRegistry::settle(std::vector<std::size_t>* changed_people, std::vector<std::size_t>* new_organisations) {
  // One person across addresses when the full name matches.
  for (auto i : touched_) {
    auto name = best_name(entries_[i]);
    // A single word such as "Ciara" is too weak to join two addresses, so only names of two words
    // or more are matched.
    if (word_count(name) < 2) continue;
    auto [it, inserted] = entry_of_name_.try_emplace(text::fold(name), i);
    if (!inserted && root(i) != root(it->second)) {
      auto a = root(i), b = root(it->second);
      // the earlier one stays the root
      if (entries_[a].first < entries_[b].first || (entries_[a].first == entries_[b].first && a < b)) std::swap(a, b);
      entries_[a].parent = b;
    }
  }
  // The groups touched, in the order their people first appeared.
  std::unordered_map<std::size_t, std::vector<std::size_t>> members;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    // members of touched roots only; a root's members are found through the touched ones
    (void)i;
  }
  std::vector<std::size_t> roots;
  for (auto i : touched_) {
    auto r = root(i);
    if (!members.contains(r)) roots.push_back(r);
    // Creates an empty list, so the map also serves as the set of touched roots; the scan below
    // fills the lists.
    members[r];
  }
  // Every entry of each touched group (entries are few per group; the scan is over the
  // entries that share a root with a touched one).
  if (!roots.empty()) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].person == static_cast<std::size_t>(-1) && !entries_[i].touched) continue;
      auto r = root(i);
      if (auto it = members.find(r); it != members.end()) it->second.push_back(i);
    }
  }
  std::sort(roots.begin(), roots.end(), [&](std::size_t x, std::size_t y) {
    return entries_[x].first < entries_[y].first || (entries_[x].first == entries_[y].first && x < y);
  });
  for (auto r : roots) {
    const auto& group = members[r];
    std::size_t record = static_cast<std::size_t>(-1);
    // No record is the largest index value, so the minimum is the oldest record in the group, or
    // that value when nobody in it has one.
    for (auto m : group) record = std::min(record, entries_[m].person);
    bool fresh = record == static_cast<std::size_t>(-1);
    if (fresh) {
      // The address to keep: an organisation's over a personal one, then the most used.
      std::size_t keep = group.front();
      for (auto m : group) {
        // A company address seen once beats a personal one seen five times. Usage is compared only
        // between addresses of the same kind, and a tie keeps the earlier entry.
        if (personal(entries_[keep].email) != personal(entries_[m].email)) {
          if (personal(entries_[keep].email)) keep = m;
          continue;
        }
        if (entries_[m].artifacts.size() > entries_[keep].artifacts.size()) keep = m;
      }
      record = people_.size();
      PersonFinding p;
      p.email = entries_[keep].email;
      p.domain = registrable_domain(domain_of(p.email));
      people_.push_back(std::move(p));
    }
    auto& p = people_[record];
    std::vector<std::pair<std::string, int>> names;
    std::vector<std::pair<std::size_t, const std::string*>> arts;
    std::string role;
    for (auto m : group) {
      auto& e = entries_[m];
      // Votes are added up over all the group's addresses, so the name is chosen for the person
      // and not for one address.
      for (const auto& [n, w] : e.names) vote(names, n, w);
      for (std::size_t k = 0; k < e.artifacts.size(); ++k) arts.emplace_back(e.artifacts[k], &e.refs[k]);
      if (role.empty()) role = e.role;
      e.person = record;
      person_of_email_[e.email] = record;
    }
    auto name = best_of(names);
    if (name.empty()) name = name_from_address(p.email);
    if (name.empty()) name = p.email;
    // The old key is dropped on renaming so that the record is no longer found under its former
    // full name.
    if (p.name != name) {
      if (!p.name.empty()) person_of_name_.erase(text::fold(p.name));
      p.name = name;
    }
    person_of_name_[text::fold(p.name)] = record;
    auto first = text::fold(p.name.substr(0, p.name.find(' ')));
    auto& firsts = person_of_first_name_[first];
    if (std::find(firsts.begin(), firsts.end(), record) == firsts.end()) firsts.push_back(record);
    if (p.role.empty()) p.role = role;
    std::sort(arts.begin(), arts.end());
    // A message that shows two of the person's addresses appears twice here; the sort has put the
    // two side by side, and one reference is kept.
    arts.erase(std::unique(arts.begin(), arts.end(), [](const auto& x, const auto& y) { return x.first == y.first; }),
               arts.end());
    bool grew = arts.size() != p.artifacts.size();
    p.artifacts.clear();
    for (const auto& [a, ref] : arts) p.artifacts.push_back(*ref);
    // A changed name or role alone is not reported; only a new record or a different message count
    // is.
    if ((fresh || grew) && changed_people) changed_people->push_back(record);
  }
  for (auto i : touched_) entries_[i].touched = false;
  touched_.clear();

  // Organisations, named by what their people's signatures and senders call them.
  for (const auto& d : pending_domains_) {
    organisation_of_[d] = organisations_.size();
    organisations_.push_back({d, ""});
    if (new_organisations) new_organisations->push_back(organisations_.size() - 1);
  }
  pending_domains_.clear();
  // Every organisation is named afresh on each call, since new votes may have arrived for old
  // domains. Equal weights keep the candidate voted for first.
  for (auto& o : organisations_) {
    // A name that spells the domain wins; else one that starts like it ("Copper Kettle
    // Beer Festival" at ckfest.org); else the domain itself.
    std::string fitting, alike;
    int fitting_weight = 0, alike_weight = 0;
    if (auto it = org_votes_.find(o.domain); it != org_votes_.end()) {
      for (const auto& [candidate, w] : it->second) {
        if (name_fits_domain(candidate, o.domain)) {
          if (w > fitting_weight) fitting = candidate, fitting_weight = w;
        } else if (word_count(candidate) >= 2 && text::fold(candidate).front() == o.domain.front()) {
          if (w > alike_weight) alike = candidate, alike_weight = w;
        }
      }
    }
    o.name = !fitting.empty() ? fitting : !alike.empty() ? alike : name_from_domain(o.domain);
  }
}

// The pointer leads into the record list, so a later settle() that adds people may invalidate it.
const PersonFinding* PeopleRegistry::find(const std::string& email) const {
  auto it = person_of_email_.find(email);
  return it == person_of_email_.end() ? nullptr : &people_[it->second];
}

// A full-name match is tried first. Only a single word falls back to first names, and then only if
// exactly one record is listed there, so an ambiguous "Ciara" gives null.
const PersonFinding* PeopleRegistry::find_by_name(const std::string& name) const {
  auto key = text::fold(name);
  if (key.empty()) return nullptr;
  if (auto it = person_of_name_.find(key); it != person_of_name_.end()) return &people_[it->second];
  if (key.find(' ') != std::string::npos) return nullptr;
  auto it = person_of_first_name_.find(key);
  if (it == person_of_first_name_.end() || it->second.size() != 1) return nullptr;
  return &people_[it->second.front()];
}

}  // namespace qz
