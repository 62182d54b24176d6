/*
 * Runs the enabled rules in the owner's order, merges their items into one list without repeats,
 * and renders that list as JSON. Rule order decides who keeps a shared subject: an item kept
 * earlier claims the refs in its `about`, and a later item that adds no new ref is dropped.
 * needs_me_json takes the array already rendered by items_json and adds the day, the schedule and
 * the next briefing time.
 */
#include "needs_me.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <tuple>
#include <unordered_set>

#include "rules.hpp"
#include "schedule.hpp"

namespace qz::briefing {
namespace json = boost::json;

namespace {

using Rule = std::vector<Item> (*)(const Inputs&);

// A new rule needs a line here as well as an entry in rule_ids(): needs_me silently skips an id
// that gives null.
Rule rule_named(std::string_view id) {
  if (id == k_broken_commitment) return &broken_commitments;
  if (id == k_blocked_project) return &blocked_projects;
  if (id == k_one_on_one_prep) return &one_on_one_preps;
  if (id == k_decision_needed) return &decisions_needed;
  if (id == k_new_escalation) return &new_escalations;
  return nullptr;
}

json::object item_json(const Item& item) {
  json::array people;
  for (const auto& p : item.people) people.push_back(json::object{{"name", p.name}, {"email", p.email}});
  json::array quotes;
  for (const auto& q : item.quotes) {
    quotes.push_back(json::object{{"quote", q.quote},
                                  {"source_file", q.source_file},
                                  {"artifact_ref", q.artifact_ref},
                                  {"from", q.from},
                                  {"date", q.date}});
  }
  json::object out;
  out["id"] = item.id;
  out["rule"] = item.rule;
  out["kind"] = item.kind;
  out["reason"] = item.reason;
  out["people"] = std::move(people);
  if (item.project) {
    out["project"] = json::object{{"article_ref", item.project->article_ref}, {"title", item.project->title}};
  } else {
    // The key is written even without a project, so readers of the JSON find null and not a
    // missing field.
    out["project"] = nullptr;
  }
  out["due_date"] = item.due_date;
  out["commitment_ref"] = item.commitment_ref;
  out["quotes"] = std::move(quotes);
  return out;
}

}  // namespace

CivilDate briefing_today(const Preferences& prefs, const LocalTime& now) { return prefs.as_of.value_or(now.day); }

std::vector<Item> needs_me(const Inputs& in) {
  std::vector<Item> out;
  std::unordered_set<std::string> taken;
  for (const auto& id : in.prefs.rules) {
    Rule rule = rule_named(id);
    if (!rule) continue;
    auto items = rule(in);
    // Compared in place: the strings are not copied for each comparison.
    auto order = [](const Item& i) {
      // false sorts before true, so items with a due date come first. Days written YYYY-MM-DD sort
      // as text in date order, "2024-03-28" before "2024-04-01". The id comes last to give a fixed
      // order when all else is equal.
      return std::tuple<bool, const std::string&, long, const std::string&>(i.due_date.empty(), i.due_date, i.minute,
                                                                            i.id);
    };
    std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) { return order(a) < order(b); });
    for (auto& item : items) {
      // An item is a repeat only if all its refs are taken: with "a" taken, an item about "a" and
      // "b" stays and then claims "b". all_of is true for an empty list, so the next line has to
      // let items without refs through.
      bool shown = std::all_of(item.about.begin(), item.about.end(), [&](const auto& a) { return taken.contains(a); });
      if (shown && !item.about.empty()) continue;
      // Must come before the push_back, which moves the item and its refs away.
      taken.insert(item.about.begin(), item.about.end());
      out.push_back(std::move(item));
    }
  }
  return out;
}

json::array items_json(const std::vector<Item>& items) {
  json::array list;
  for (const auto& item : items) list.push_back(item_json(item));
  return list;
}

json::object needs_me_json(const Preferences& prefs, const CivilDate& today, const LocalTime& now,
                           const json::array& items) {
  json::object out;
  out["today"] = today.iso();
  out["as_of_fixed"] = prefs.as_of.has_value();
  out["schedule"] = json::object{{"days", prefs.days}, {"time", clock_text(prefs.time)}};
  // With a fixed today the clock still tells the time of day.
  out["next_briefing"] = next_briefing(prefs, LocalTime{today, now.minute}).text();
  out["items"] = items;
  return out;
}

}  // namespace qz::briefing
