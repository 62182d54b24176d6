#include "recognized_event.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "conflicts.hpp"
#include "model.hpp"
#include "text.hpp"

namespace qz {
namespace json = boost::json;

namespace {

// Records in the order the event lists them: list name, record.
using Candidates = std::vector<std::pair<std::string, json::object>>;

json::array strings(const std::vector<std::string>& list) {
  json::array out;
  for (const auto& s : list) out.emplace_back(s);
  return out;
}

json::array span_of(const Span& s) { return json::array{s.start, s.end}; }

void add_once(std::vector<std::string>& list, const std::string& item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

// What the records of one batch refer to across findings.
class Batch {
 public:
  Batch(Model& model, const Findings& findings) : model_(model), findings_(findings) {
    for (const auto& o : findings.organisations) org_names_[o.domain] = o.name;
    // An organisation the model knows keeps its name.
    for (auto& [domain, name] : org_names_) {
      if (auto* existing = model.find("organisations", "org:" + domain)) name = text_of(*existing, "name");
    }
    for (const auto& p : findings.projects) {
      for (const auto& a : p.artifacts) projects_of_artifact_[a].push_back(&p.title);
    }
  }

  // People first: organisations and articles list the people found with them.
  void add_identities(Candidates& out) {
    for (const auto& p : findings_.people) {
      json::object r;
      r["identity_ref"] = "person:" + p.email;
      r["name"] = p.name;
      r["email"] = p.email;
      auto org = org_names_.find(p.domain);
      r["org"] = org == org_names_.end() ? std::string() : org->second;
      r["role"] = p.role;
      std::vector<std::string> involved;
      std::vector<std::string> sources;
      for (const auto& a : p.artifacts) {
        auto it = projects_of_artifact_.find(a);
        if (it == projects_of_artifact_.end()) continue;
        for (const auto* title : it->second) add_once(involved, *title);
      }
      for (const auto& a : p.artifacts) {
        sources.push_back(label_of(a));
        people_of_artifact_[a].push_back(p.name);
      }
      r["involved_in"] = strings(involved);
      r["source_file"] = sources.empty() ? std::string() : sources.front();
      out.emplace_back("identities", std::move(r));
      org_people_[p.domain].push_back(p.name);
    }
  }

  void add_organisations(Candidates& out) {
    for (const auto& o : findings_.organisations) {
      json::object r;
      r["organisation_ref"] = "org:" + o.domain;
      r["name"] = o.name;
      r["domain"] = o.domain;
      r["people"] = strings(org_people_[o.domain]);
      out.emplace_back("organisations", std::move(r));
    }
  }

  void add_articles(Candidates& out) {
    for (const auto& p : findings_.projects) {
      json::object r;
      auto slug = slugify(p.key);
      r["article_ref"] = slug;
      r["slug"] = slug;
      r["title"] = p.title;
      std::vector<std::string> sources;
      std::vector<std::string> people;
      for (const auto& a : p.artifacts) {
        sources.push_back(label_of(a));
        for (const auto& n : people_of_artifact_[a]) add_once(people, n);
      }
      r["sources"] = strings(sources);
      r["people"] = strings(people);
      out.emplace_back("articles", std::move(r));
    }
  }

  void add_facts(Candidates& out) const {
    for (const auto& fact : findings_.facts) {
      json::object r;
      r["fact_ref"] = "fact:" + fact.artifact + ":" + std::to_string(fact.span.start) + ":" + slugify(fact.attribute);
      r["article_ref"] = slugify(fact.project_key);
      r["attribute"] = fact.attribute;
      r["value"] = fact.value;
      r["display"] = fact.display;
      r["text"] = fact.text;
      r["written"] = fact.written;
      if (!fact.thread.empty()) r["thread"] = fact.thread;
      r["authored"] = false;
      r["actor"] = fact.actor;
      r["source_file"] = fact.source_file;
      r["span"] = span_of(fact.span);
      r["quote"] = fact.quote;
      out.emplace_back("facts", std::move(r));
    }
  }

  void add_commitments(Candidates& out) const {
    for (const auto& c : findings_.commitments) {
      json::object r;
      r["commitment_ref"] = "commitment:" + c.artifact + ":" + std::to_string(c.span.start);
      r["who"] = c.who;
      r["what"] = c.what;
      r["to"] = c.to;
      r["due"] = c.due;
      r["due_date"] = c.due_date;
      r["who_email"] = c.who_email;
      r["status"] = "open";
      r["article_ref"] = c.project_key.empty() ? std::string() : slugify(c.project_key);
      r["source_file"] = c.source_file;
      r["span"] = span_of(c.span);
      r["quote"] = c.quote;
      if (!c.quoted_by.empty()) r["quoted_by"] = c.quoted_by;
      out.emplace_back("commitments", std::move(r));
    }
  }

 private:
  // Looked up through the artifact index: recognition hands over only what is new, and
  // nothing here should cost in proportion to everything attached.
  std::string label_of(const std::string& ref) const {
    auto it = model_.artifact_index.find(ref);
    return it == model_.artifact_index.end() ? ref : model_.artifacts[it->second].artifact.label;
  }

  Model& model_;
  const Findings& findings_;
  std::map<std::string, std::string> org_names_;  // domain → the name that stands
  std::unordered_map<std::string, std::vector<const std::string*>> projects_of_artifact_;  // ref → project titles
  std::map<std::string, std::vector<std::string>> people_of_artifact_;  // ref → names, filled with the identities
  std::map<std::string, std::vector<std::string>> org_people_;          // domain → names, the same
};

// Article ref, attribute and, for list mail, thread: facts compared with each other.
using Group = std::tuple<std::string, std::string, std::string>;

Group group_of(const json::object& fact) {
  return {text_of(fact, "article_ref"), text_of(fact, "attribute"), text_of(fact, "thread")};
}

// The facts whose groups a new fact joins: the new facts and the known ones of those groups.
struct FactGroups {
  std::map<Group, std::vector<const json::object*>> groups;
  std::set<std::string> new_facts;
};

FactGroups groups_of_new_facts(Model& model, const Candidates& candidates) {
  FactGroups out;
  std::map<std::string, const json::object*> facts;
  std::set<Group> new_groups;
  for (const auto& [list, r] : candidates) {
    if (list == "facts" && !model.find("facts", text_of(r, "fact_ref"))) {
      facts[text_of(r, "fact_ref")] = &r;
      out.new_facts.insert(text_of(r, "fact_ref"));
      new_groups.insert(group_of(r));
    }
  }
  if (!new_groups.empty()) {
    for (const auto& r : model.lists["facts"]) {
      if (new_groups.contains(group_of(r))) facts.try_emplace(text_of(r, "fact_ref"), &r);
    }
  }
  for (const auto& [ref, r] : facts) out.groups[group_of(*r)].push_back(r);
  return out;
}

// Where a fact was stated, from its reference "fact:artifact-000001:<start>:<attr>": the
// artifact part ("fact:artifact-000001") and the start in its message.
std::pair<std::string, long> place_of_fact(const json::object& fact) {
  auto ref = text_of(fact, "fact_ref");
  auto a = ref.find(':', 5);
  long start = a == std::string::npos ? 0 : std::strtol(ref.c_str() + a + 1, nullptr, 10);
  return {ref.substr(0, a), start};
}

// Two values of one subject in one message are a table, a list or a comparison, unless the
// message says the value changed.
bool one_message_without_change(const json::object& x, const json::object& y) {
  if (place_of_fact(x).first != place_of_fact(y).first) return false;
  static constexpr std::string_view k_change[] = {"instead", "not ",    "moved",     "changed",  "change",
                                                  "now ",    "rather",  "no longer", "postpon",  "pushed",
                                                  "revised", "updated", "correct",   "actually", "new "};
  for (const auto* fact : {&x, &y}) {
    auto quote = text::lower(text_of(*fact, "quote"));
    for (auto w : k_change) {
      if (quote.find(w) != std::string::npos) return false;
    }
  }
  return true;
}

// The owner-authored fact first, then by the day its message was written (mail is read
// newest first, so attach order says nothing), then by artifact and position: the first
// one stands.
void order_standing_first(std::vector<const json::object*>& group) {
  auto order = [](const json::object* r) {
    bool authored = r->contains("authored") && r->at("authored").is_bool() && r->at("authored").as_bool();
    auto written = text_of(*r, "written");
    auto [artifact, start] = place_of_fact(*r);
    return std::tuple(!authored, written.empty(), written, artifact, start);
  };
  std::stable_sort(group.begin(), group.end(), [&](auto* x, auto* y) { return order(x) < order(y); });
}

// The article's title as this batch names it, else as the model does, else its reference.
std::string article_title(Model& model, const Candidates& candidates, const std::string& article_ref) {
  std::string title = article_ref;
  if (auto* article = model.find("articles", article_ref)) title = text_of(*article, "title");
  for (const auto& [list, r] : candidates) {
    if (list == "articles" && text_of(r, "article_ref") == article_ref) title = text_of(r, "title");
  }
  return title;
}

json::object conflict_record(const Group& group, const std::string& title, const json::object& standing,
                             const json::object& other) {
  json::object c;
  c["conflict_ref"] = "conflict:" + text_of(other, "fact_ref");
  c["neighbor_article"] = title;
  c["article_ref"] = std::get<0>(group);
  c["attribute"] = std::get<1>(group);
  c["authored_claim"] = text_of(standing, "text");
  c["contradicting_quote"] = text_of(other, "quote");
  c["standing_fact_ref"] = text_of(standing, "fact_ref");
  c["contradicting_fact_ref"] = text_of(other, "fact_ref");
  // Both sides with who said them and when, and the value a correction starts from.
  c["standing_actor"] = text_of(standing, "actor");
  c["standing_written"] = text_of(standing, "written");
  c["standing_source_file"] = text_of(standing, "source_file");
  c["standing_quote"] = text_of(standing, "quote");
  c["contradicting_actor"] = text_of(other, "actor");
  c["contradicting_written"] = text_of(other, "written");
  c["contradicting_value"] = text_of(other, "display");
  c["source_file"] = text_of(other, "source_file");
  c["span"] = other.contains("span") ? other.at("span") : json::value(json::array{});
  c["quote"] = text_of(other, "quote");
  c["status"] = "open";
  return c;
}

// Contradictions: facts of one article and attribute whose values differ. The
// owner-authored fact stands, else the earliest one.
// Only a fact seen for the first time can raise one: facts already known were
// checked when they arrived, and a conflict the owner settled stays settled.
// Only the groups of the new facts are looked at.
std::vector<json::object> new_conflicts(Model& model, const Candidates& candidates) {
  auto [groups, new_facts] = groups_of_new_facts(model, candidates);
  std::vector<json::object> conflicts;
  for (auto& [key, group] : groups) {
    if (group.size() < 2) continue;
    order_standing_first(group);
    const auto* standing = group.front();
    auto title = article_title(model, candidates, std::get<0>(key));
    for (std::size_t i = 1; i < group.size(); ++i) {
      const auto* other = group[i];
      if (!new_facts.contains(text_of(*other, "fact_ref")) && !new_facts.contains(text_of(*standing, "fact_ref")))
        continue;
      if (same_value(text_of(*other, "value"), text_of(*standing, "value"))) continue;
      if (one_message_without_change(*standing, *other)) continue;
      conflicts.push_back(conflict_record(key, title, *standing, *other));
    }
  }
  return conflicts;
}

// The candidates that add a record or add to one, as the event's "records" entries.
json::array changing_records(Model& model, Candidates& candidates) {
  json::array records;
  for (auto& [list, r] : candidates) {
    const Kind* kind = kind_named(list);
    auto* existing = model.find(list, text_of(r, kind->ref));
    if (existing && !merge_into(*existing, r, false)) continue;
    // The owner said it is not a commitment: recognition never records it again.
    if (existing && list == "commitments" && text_of(*existing, "status") == "dismissed") continue;
    json::object item;
    item["kind"] = list;
    item["record"] = std::move(r);
    records.push_back(std::move(item));
  }
  return records;
}

}  // namespace

json::object recognized_event(Model& model, const Findings& findings, const std::vector<std::string>& local_done,
                              const std::vector<std::string>& remote_done) {
  Candidates candidates;
  Batch batch(model, findings);
  batch.add_identities(candidates);
  batch.add_organisations(candidates);
  batch.add_articles(candidates);
  batch.add_facts(candidates);
  batch.add_commitments(candidates);
  for (auto& c : new_conflicts(model, candidates)) candidates.emplace_back("conflicts", std::move(c));
  for (auto& [list, r] : candidates) r["made_by"] = findings.made_by;

  json::object ev;
  ev["ev"] = "recognized";
  ev["local"] = strings(local_done);
  ev["remote"] = strings(remote_done);
  ev["records"] = changing_records(model, candidates);
  if (!findings.artifacts.empty()) {
    json::array artifacts;
    for (const auto& a : findings.artifacts) {
      json::object o;
      o["artifact_ref"] = a.ref;
      o["mail_class"] = a.mail_class;
      if (a.body_truncated) o["body_truncated"] = a.body_truncated;
      artifacts.push_back(std::move(o));
    }
    ev["artifacts"] = std::move(artifacts);
  }
  return ev;
}

}  // namespace qz
