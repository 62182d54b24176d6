#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "lexicon.hpp"
#include "preferences.hpp"
#include "rules.hpp"
#include "text.hpp"

namespace qz::briefing {

namespace {

struct Hash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Whether mail `a` was written after mail `b` (the later attached when the times tie).
bool later(const Inputs& in, std::size_t a, std::size_t b) {
  auto minute = [&](std::size_t i) { return in.mail[i].digest->utc_minute.value_or(0); };
  return minute(a) != minute(b) ? minute(a) > minute(b) : a > b;
}

// For each project, the latest message whose own text names it, or npos: one pass over
// every message's words, looking each word up among the projects' first words.
std::vector<std::size_t> latest_mentions(const Inputs& in) {
  constexpr auto none = static_cast<std::size_t>(-1);
  std::vector<std::vector<std::string>> keys;
  std::unordered_map<std::string, std::vector<std::size_t>, Hash, std::equal_to<>> by_first;
  for (std::size_t p = 0; p < in.projects.size(); ++p) {
    std::vector<std::string> words;
    for (const auto& t : text::tokenize(in.projects[p].key)) words.push_back(t.low);
    if (!words.empty()) by_first[words.front()].push_back(p);
    keys.push_back(std::move(words));
  }
  std::vector<std::size_t> latest(in.projects.size(), none);
  for (std::size_t m = 0; m < in.mail.size(); ++m) {
    if (!in.mail[m].speaks) continue;
    const auto& d = *in.mail[m].digest;
    for (std::size_t w = 0; w < d.words.size(); ++w) {
      auto it = by_first.find(d.word(w));
      if (it == by_first.end()) continue;
      for (auto p : it->second) {
        const auto& key = keys[p];
        bool whole = w + key.size() <= d.words.size();
        for (std::size_t k = 1; whole && k < key.size(); ++k) whole = d.word(w + k) == key[k];
        if (whole && (latest[p] == none || later(in, m, latest[p]))) latest[p] = m;
      }
    }
  }
  return latest;
}

}  // namespace

std::vector<Item> blocked_projects(const Inputs& in) {
  auto latest = latest_mentions(in);
  std::vector<std::vector<const Commitment*>> overdue(in.projects.size());
  for (const auto& c : in.commitments) {
    if (c.owner_role == "promiser" || in.owner.is_owner(c.who_email) || !c.overdue_on(in.today)) continue;
    if (auto it = in.project_at.find(c.article_ref); it != in.project_at.end()) overdue[it->second].push_back(&c);
  }
  std::vector<Item> items;
  for (std::size_t p = 0; p < in.projects.size(); ++p) {
    const Flagged* waiting = nullptr;
    const MailDigest* mail = nullptr;
    if (latest[p] != static_cast<std::size_t>(-1)) {
      mail = in.mail[latest[p]].digest;
      waiting = mail->first(Signal::waiting);
    }
    auto& late = overdue[p];
    if (!waiting && late.empty()) continue;
    const auto& project = in.projects[p];
    Item item;
    item.id = std::string(k_blocked_project) + ":" + project.article_ref;
    item.rule = k_blocked_project;
    item.project = ProjectRef{project.article_ref, project.title};
    if (waiting) {
      item.reason = lexicon::project_waiting(project.title, in.name_of(mail->from));
      item.people.push_back({in.name_of(mail->from), mail->from.email});
      item.quotes.push_back(quote_of(*mail, waiting->quote, in));
      item.about.push_back(mail->ref);
      item.minute = mail->utc_minute.value_or(0);
    } else {
      item.reason = lexicon::project_overdue(project.title, late.size());
    }
    std::sort(late.begin(), late.end(), [](auto* a, auto* b) { return a->due_date < b->due_date; });
    for (const auto* c : late) {
      Person who{c->who, c->who_email};
      if (std::find(item.people.begin(), item.people.end(), who) == item.people.end()) item.people.push_back(who);
      item.quotes.push_back(quote_of(*c, in));
      item.about.push_back(c->ref);
      if (item.due_date.empty()) item.due_date = c->due_date;
      if (!waiting && c->mail && c->mail->utc_minute) item.minute = std::max(item.minute, *c->mail->utc_minute);
    }
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace qz::briefing
