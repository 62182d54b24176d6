/*
 * Finds, for each project, the newest speaking message that contains its name as consecutive
 * words. Names are indexed by their first word, so a full comparison is tried only where a
 * message's word matches one. The result runs parallel to the projects and holds indexes into the
 * mail.
 */
#include "project_mentions.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "text.hpp"

namespace qz::briefing {

namespace {

// Whether mail `a` was written after mail `b` (the later attached when the times tie).
bool later(const Inputs& in, std::size_t a, std::size_t b) {
  // A message without a time counts as minute 0 and so loses to one with any later minute.
  auto minute = [&](std::size_t i) { return in.mail[i].digest->utc_minute.value_or(0); };
  return minute(a) != minute(b) ? minute(a) > minute(b) : a > b;
}

}  // namespace

std::vector<std::size_t> latest_mentions(const Inputs& in) {
  // Each project's name as words, found through its first word.
  std::vector<std::vector<std::string>> keys;
  std::unordered_map<std::string, std::vector<std::size_t>, TextHash, std::equal_to<>> by_first;
  for (std::size_t p = 0; p < in.projects.size(); ++p) {
    std::vector<std::string> words;
    for (const auto& t : text::tokenize(in.projects[p].key)) words.push_back(t.low);
    // A name without words is never looked up and stays at k_no_mention, yet its empty entry still
    // goes into keys so that keys[p] belongs to project p.
    if (!words.empty()) by_first[words.front()].push_back(p);
    keys.push_back(std::move(words));
  }
  std::vector<std::size_t> latest(in.projects.size(), k_no_mention);
  for (std::size_t m = 0; m < in.mail.size(); ++m) {
    if (!in.mail[m].speaks) continue;
    const auto& d = *in.mail[m].digest;
    for (std::size_t w = 0; w < d.words.size(); ++w) {
      auto it = by_first.find(d.word(w));
      if (it == by_first.end()) continue;
      for (auto p : it->second) {
        const auto& key = keys[p];
        // A two-word name starting at the last of 10 words gives 9 + 2 > 10 and is rejected before
        // d.word could run past the end.
        bool whole = w + key.size() <= d.words.size();
        for (std::size_t k = 1; whole && k < key.size(); ++k) whole = d.word(w + k) == key[k];
        if (whole && (latest[p] == k_no_mention || later(in, m, latest[p]))) latest[p] = m;
      }
    }
  }
  return latest;
}

}  // namespace qz::briefing
