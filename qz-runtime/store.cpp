#include "store.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "event_log.hpp"
#include "model.hpp"
#include "recognizer.hpp"

namespace qz {
namespace json = boost::json;

namespace {

std::string slugify(std::string_view s) {
  std::string out;
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u)) {
      out.push_back(static_cast<char>(std::tolower(u)));
    } else if (!out.empty() && out.back() != '-') {
      out.push_back('-');
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out.empty() ? "item" : out;
}

json::array strings(const std::vector<std::string>& list) {
  json::array out;
  for (const auto& s : list) out.emplace_back(s);
  return out;
}

json::array span_of(const Span& s) { return json::array{s.start, s.end}; }

struct ActError {
  std::string text;
};

}  // namespace

// The model and the log it is rebuilt from.
struct Store::State : Model {
  std::optional<EventLog> log;
  Warn warn;
  std::size_t replayed = 0;

  std::expected<void, std::string> commit(json::object ev) { return qz::commit(*this, *log, std::move(ev)); }
};

Store::Store(std::unique_ptr<State> state) : state_(std::move(state)) {}
Store::~Store() = default;

std::expected<std::unique_ptr<Store>, std::string> Store::open(
    const std::filesystem::path& state_dir, Warn warn,
    const std::function<std::expected<void, std::string>()>& locked) {
  std::error_code ec;
  std::filesystem::create_directories(state_dir, ec);
  if (ec) return std::unexpected("state dir " + state_dir.string() + ": " + ec.message());
  auto opened = EventLog::open(state_dir / "log.jsonl");
  if (!opened) return std::unexpected(opened.error());
  if (locked) {
    if (auto done = locked(); !done) return std::unexpected(done.error());
  }
  auto state = std::make_unique<State>();
  state->warn = std::move(warn);
  for (const auto& w : opened->warnings) state->warn(w);
  state->replayed = replay(*state, opened->lines, state->warn);
  state->log.emplace(std::move(opened->log));
  return std::unique_ptr<Store>(new Store(std::move(state)));
}

std::size_t Store::replayed_events() const {
  std::lock_guard lock(mutex_);
  return state_->replayed;
}

namespace {

std::string join_names(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
    out += names[i];
  }
  return out;
}

bool listed_conflict(const json::object& c) {
  auto status = text_of(c, "status");
  return status == "open" || status == "pending-correction";
}

}  // namespace

std::string Store::view_json() const {
  std::lock_guard lock(mutex_);
  auto& s = *state_;
  // Facts grouped under their article, in the order found.
  std::map<std::string, std::vector<const json::object*>> facts_by_article;
  for (const auto& fact : s.lists["facts"]) facts_by_article[text_of(fact, "article_ref")].push_back(&fact);
  std::map<std::string, std::size_t> artifacts_by_prospect;
  for (const auto& a : s.artifacts) ++artifacts_by_prospect[a.prospect_ref];

  json::object view;
  for (const auto& kind : kinds()) {
    if (!kind.in_view) continue;
    json::array list;
    for (const auto& record : s.lists[kind.list]) {
      if (kind.list == "conflicts" && !listed_conflict(record)) continue;
      json::object out = record;
      if (kind.list == "prospects") {
        out["artifacts"] = artifacts_by_prospect[text_of(record, "id")];
      } else if (kind.list == "articles") {
        const auto& facts = facts_by_article[text_of(record, "article_ref")];
        json::array fact_list;
        std::vector<std::string> fact_texts;
        for (const auto* fact : facts) {
          json::object f;
          for (const char* key : {"fact_ref", "text", "authored", "actor", "source_file", "span", "quote"}) {
            if (auto it = fact->find(key); it != fact->end()) f[key] = it->value();
          }
          fact_list.push_back(std::move(f));
          if (fact_texts.size() < 3) fact_texts.push_back(text_of(*fact, "text"));
        }
        if (text_of(record, "tldr").empty()) {
          std::vector<std::string> people;
          if (auto it = record.find("people"); it != record.end() && it->value().is_array()) {
            for (const auto& p : it->value().get_array()) {
              if (p.is_string() && people.size() < 4) people.emplace_back(p.get_string());
            }
          }
          std::size_t sources = 0;
          if (auto it = record.find("sources"); it != record.end() && it->value().is_array())
            sources = it->value().get_array().size();
          std::string tldr = sources
                                 ? "Discussed in " + std::to_string(sources) + (sources == 1 ? " message" : " messages")
                                 : std::string("Created in the workspace");
          if (!people.empty()) tldr += " by " + join_names(people);
          out["tldr"] = tldr + ".";
        }
        if (text_of(record, "article").empty()) {
          out["article"] = fact_texts.empty() ? std::string("No concrete facts recognised yet.")
                                              : "Key facts: " + join_names(fact_texts) + ".";
        }
        out["facts"] = std::move(fact_list);
      } else if (kind.list == "commitments") {
        out["title"] = text_of(record, "who") + ": " + text_of(record, "what");
      }
      list.push_back(std::move(out));
    }
    view[kind.list] = std::move(list);
  }
  return json::serialize(view);
}

std::string Store::actions_json() const {
  json::array ops;
  auto add = [&](std::string name, std::vector<std::string> inputs) {
    json::object op;
    op["name"] = std::move(name);
    op["inputs"] = strings(inputs);
    ops.push_back(std::move(op));
  };
  for (const auto& kind : kinds()) {
    if (!kind.in_view) continue;
    add("create-" + kind.singular, kind.inputs);
    std::vector<std::string> edit{kind.singular + "_ref"};
    edit.insert(edit.end(), kind.inputs.begin(), kind.inputs.end());
    add("edit-" + kind.singular, edit);
    if (kind.list == "prospects") add("attach-artifact", {"prospect_ref", "raw_content", "label"});
  }
  add("resolve-conflict", {"conflict_ref", "disposition", "value"});
  add("mark-conflict-corrected", {"conflict_ref"});
  json::object out;
  out["operations"] = std::move(ops);
  return json::serialize(out);
}

std::string Store::stats_json() const {
  std::lock_guard lock(mutex_);
  json::object by_type;
  std::size_t records = 0;
  for (const auto& kind : kinds()) {
    if (kind.type.empty()) continue;
    std::size_t n = 0;
    for (const auto& r : state_->lists[kind.list]) {
      if (kind.list != "conflicts" || listed_conflict(r)) ++n;
    }
    if (n == 0) continue;
    by_type[kind.type] = n;
    records += n;
  }
  json::object out;
  out["records"] = records;
  out["byType"] = std::move(by_type);
  return json::serialize(out);
}

namespace {

json::object answer_ok(std::string_view member, const std::string& ref) {
  json::object result;
  result[member] = ref;
  json::object out;
  out["status"] = "ok";
  out["error"] = "";
  out["result"] = std::move(result);
  return out;
}

json::object answer_error(const std::string& text) {
  json::object out;
  out["status"] = "error";
  out["error"] = text;
  out["result"] = nullptr;
  return out;
}

// Reads input `name` of `action` from the payload: a string, or an error text.
std::expected<std::string, ActError> input(const json::object& payload, std::string_view action, std::string_view name,
                                           bool required) {
  auto it = payload.find(name);
  if (it == payload.end() || it->value().is_null()) {
    if (required) return std::unexpected(ActError{std::string(action) + ": missing input " + quote_name(name)});
    return std::string();
  }
  if (!it->value().is_string()) {
    return std::unexpected(ActError{std::string(action) + ": input " + quote_name(name) + " must be a string"});
  }
  return std::string(it->value().get_string());
}

std::string trimmed(std::string s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

}  // namespace

std::string Store::act(const json::object& body) {
  std::lock_guard lock(mutex_);
  auto& s = *state_;
  auto run = [&]() -> json::object {
    auto name_it = body.find("name");
    if (name_it == body.end()) return answer_error("missing \"name\"");
    if (!name_it->value().is_string()) return answer_error("\"name\" must be a string");
    std::string name(name_it->value().get_string());
    std::string actor = "owner";
    if (auto it = body.find("as_actor"); it != body.end() && !it->value().is_null()) {
      if (!it->value().is_string()) return answer_error("\"as_actor\" must be a string");
      actor = std::string(it->value().get_string());
      if (!s.actors.contains(actor)) return answer_error("unknown actor " + quote_name(actor));
    }
    json::object empty;
    const json::object* payload = &empty;
    if (auto it = body.find("payload"); it != body.end() && !it->value().is_null()) {
      if (!it->value().is_object()) return answer_error("\"payload\" must be an object");
      payload = &it->value().get_object();
    }
    auto need = [&](std::string_view key, bool required = true) { return input(*payload, name, key, required); };

    if (name == "attach-artifact") {
      auto prospect = need("prospect_ref");
      if (!prospect) return answer_error(prospect.error().text);
      auto raw = need("raw_content");
      if (!raw) return answer_error(raw.error().text);
      auto label = need("label", false);
      if (!label) return answer_error(label.error().text);
      if (!s.find("prospects", *prospect)) return answer_error(name + ": no prospect " + quote_name(*prospect));
      if (trimmed(*raw).empty()) return answer_error(name + ": input \"raw_content\" is empty");
      auto ref = s.next_artifact_ref();
      json::object ev;
      ev["ev"] = "artifact";
      ev["artifact_ref"] = ref;
      ev["prospect_ref"] = *prospect;
      ev["label"] = label->empty() ? ref : *label;
      ev["raw_content"] = *raw;
      ev["actor"] = actor;
      if (auto done = s.commit(std::move(ev)); !done) return answer_error(done.error());
      return answer_ok("created", ref);
    }
    if (name == "resolve-conflict" || name == "mark-conflict-corrected") {
      auto ref = need("conflict_ref");
      if (!ref) return answer_error(ref.error().text);
      auto* conflict = s.find("conflicts", *ref);
      if (!conflict) return answer_error(name + ": no conflict " + quote_name(*ref));
      auto status = text_of(*conflict, "status");
      json::object ev;
      ev["conflict_ref"] = *ref;
      ev["actor"] = actor;
      if (name == "mark-conflict-corrected") {
        if (status != "pending-correction")
          return answer_error(name + ": conflict " + quote_name(*ref) + " has no recorded correction");
        ev["ev"] = "corrected";
      } else {
        if (!listed_conflict(*conflict))
          return answer_error(name + ": conflict " + quote_name(*ref) + " is already resolved");
        auto disposition = need("disposition");
        if (!disposition) return answer_error(disposition.error().text);
        if (*disposition != "uphold-claim" && *disposition != "supersede-claim")
          return answer_error(name + ": input \"disposition\" must be \"uphold-claim\" or \"supersede-claim\", not " +
                              quote_name(*disposition));
        auto value = need("value", false);
        if (!value) return answer_error(value.error().text);
        if (*disposition == "supersede-claim" && trimmed(*value).empty())
          return answer_error(name + ": input \"value\" is required to supersede a claim");
        ev["ev"] = "resolve";
        ev["disposition"] = *disposition;
        ev["value"] = trimmed(*value);
      }
      if (auto done = s.commit(std::move(ev)); !done) return answer_error(done.error());
      return answer_ok("ref", *ref);
    }
    for (const auto& kind : kinds()) {
      if (!kind.in_view) continue;
      if (name == "create-" + kind.singular) {
        json::object record;
        std::string ref = kind.list == "articles" ? std::string() : s.next_ref(kind);
        if (!ref.empty()) record[kind.ref] = ref;
        for (const auto& key : kind.inputs) {
          auto value = need(key);
          if (!value) {
            if (!ref.empty()) --s.counters[kind.list];
            return answer_error(value.error().text);
          }
          record[key] = trimmed(*value);
        }
        if (text_of(record, kind.title).empty()) {
          if (!ref.empty()) --s.counters[kind.list];
          return answer_error(name + ": input " + quote_name(kind.title) + " is empty");
        }
        if (kind.list == "articles") {
          auto base = slugify(text_of(record, "title"));
          ref = base;
          for (int n = 2; s.find("articles", ref); ++n) ref = base + "-" + std::to_string(n);
          json::object ordered;
          ordered["article_ref"] = ref;
          ordered["slug"] = ref;
          for (const auto& kv : record) ordered[kv.key()] = kv.value();
          record = std::move(ordered);
        }
        if (kind.list == "commitments" && text_of(record, "status").empty()) record["status"] = "open";
        if (kind.list == "conflicts") record["status"] = "open";
        record["created_by"] = actor;
        json::object ev;
        ev["ev"] = "put";
        ev["kind"] = kind.list;
        ev["record"] = std::move(record);
        if (auto done = s.commit(std::move(ev)); !done) {
          if (kind.list != "articles") --s.counters[kind.list];
          return answer_error(done.error());
        }
        return answer_ok("created", ref);
      }
      if (name == "edit-" + kind.singular) {
        auto ref = need(kind.singular + "_ref");
        if (!ref) return answer_error(ref.error().text);
        if (!s.find(kind.list, *ref)) return answer_error(name + ": no " + kind.singular + " " + quote_name(*ref));
        json::object fields;
        for (const auto& key : kind.inputs) {
          auto value = need(key, false);
          if (!value) return answer_error(value.error().text);
          // An empty field means "leave as it is": generic forms send every input.
          if (!trimmed(*value).empty()) fields[key] = trimmed(*value);
        }
        json::object ev;
        ev["ev"] = "edit";
        ev["kind"] = kind.list;
        ev["ref"] = *ref;
        ev["fields"] = std::move(fields);
        ev["actor"] = actor;
        if (auto done = s.commit(std::move(ev)); !done) return answer_error(done.error());
        return answer_ok("ref", *ref);
      }
    }
    return answer_error("unknown action " + quote_name(name));
  };
  try {
    return json::serialize(run());
  } catch (const std::exception& e) {
    return json::serialize(answer_error(std::string("internal error: ") + e.what()));
  }
}

RecognitionBatch Store::recognition_batch() const {
  std::lock_guard lock(mutex_);
  RecognitionBatch batch;
  for (const auto& a : state_->artifacts) {
    batch.all.push_back(a.artifact);
    if (!a.local_done) batch.pending_local.push_back(a.artifact.ref);
    if (!a.remote_done) batch.pending_remote.push_back(a.artifact);
  }
  return batch;
}

std::expected<std::size_t, std::string> Store::record_findings(const Findings& f,
                                                               const std::vector<std::string>& local_done,
                                                               const std::vector<std::string>& remote_done) {
  std::lock_guard lock(mutex_);
  auto& s = *state_;
  std::vector<std::pair<std::string, json::object>> candidates;

  std::map<std::string, std::string> org_names;
  for (const auto& o : f.organisations) org_names[o.domain] = o.name;
  for (const auto& [domain, name] : org_names) {
    (void)name;
    if (auto* existing = s.find("organisations", "org:" + domain)) org_names[domain] = text_of(*existing, "name");
  }
  // Looked up through the artifact index: recognition hands over only what is new, and
  // nothing here should cost in proportion to everything attached.
  auto label_of = [&](const std::string& ref) -> std::string {
    auto it = s.artifact_index.find(ref);
    return it == s.artifact_index.end() ? ref : s.artifacts[it->second].artifact.label;
  };
  std::map<std::string, std::string> title_of;  // project key → title
  std::map<std::string, std::vector<std::string>> people_of_artifact;
  std::unordered_map<std::string, std::vector<const std::string*>> projects_of_artifact;  // ref → project titles
  for (const auto& p : f.projects) {
    title_of[p.key] = p.title;
    for (const auto& a : p.artifacts) projects_of_artifact[a].push_back(&p.title);
  }

  std::map<std::string, std::vector<std::string>> org_people;
  for (const auto& p : f.people) {
    json::object r;
    r["identity_ref"] = "person:" + p.email;
    r["name"] = p.name;
    r["email"] = p.email;
    r["org"] = org_names.contains(p.domain) ? org_names[p.domain] : std::string();
    r["role"] = p.role;
    std::vector<std::string> involved;
    std::vector<std::string> sources;
    for (const auto& a : p.artifacts) {
      auto it = projects_of_artifact.find(a);
      if (it == projects_of_artifact.end()) continue;
      for (const auto* title : it->second) {
        if (std::find(involved.begin(), involved.end(), *title) == involved.end()) involved.push_back(*title);
      }
    }
    for (const auto& a : p.artifacts) {
      sources.push_back(label_of(a));
      people_of_artifact[a].push_back(p.name);
    }
    r["involved_in"] = strings(involved);
    r["source_file"] = sources.empty() ? std::string() : sources.front();
    candidates.emplace_back("identities", std::move(r));
    org_people[p.domain].push_back(p.name);
  }
  for (const auto& o : f.organisations) {
    json::object r;
    r["organisation_ref"] = "org:" + o.domain;
    r["name"] = o.name;
    r["domain"] = o.domain;
    r["people"] = strings(org_people[o.domain]);
    candidates.emplace_back("organisations", std::move(r));
  }
  for (const auto& p : f.projects) {
    json::object r;
    auto slug = slugify(p.key);
    r["article_ref"] = slug;
    r["slug"] = slug;
    r["title"] = p.title;
    std::vector<std::string> sources;
    std::vector<std::string> people;
    for (const auto& a : p.artifacts) {
      sources.push_back(label_of(a));
      for (const auto& n : people_of_artifact[a]) {
        if (std::find(people.begin(), people.end(), n) == people.end()) people.push_back(n);
      }
    }
    r["sources"] = strings(sources);
    r["people"] = strings(people);
    candidates.emplace_back("articles", std::move(r));
  }
  for (const auto& fact : f.facts) {
    json::object r;
    r["fact_ref"] = "fact:" + fact.artifact + ":" + std::to_string(fact.span.start) + ":" + slugify(fact.attribute);
    r["article_ref"] = slugify(fact.project_key);
    r["attribute"] = fact.attribute;
    r["value"] = fact.value;
    r["text"] = fact.text;
    r["authored"] = false;
    r["actor"] = fact.actor;
    r["source_file"] = fact.source_file;
    r["span"] = span_of(fact.span);
    r["quote"] = fact.quote;
    candidates.emplace_back("facts", std::move(r));
  }
  for (const auto& c : f.commitments) {
    json::object r;
    r["commitment_ref"] = "commitment:" + c.artifact + ":" + std::to_string(c.span.start);
    r["who"] = c.who;
    r["what"] = c.what;
    r["to"] = c.to;
    r["due"] = c.due;
    r["status"] = "open";
    r["article_ref"] = c.project_key.empty() ? std::string() : slugify(c.project_key);
    r["source_file"] = c.source_file;
    r["span"] = span_of(c.span);
    r["quote"] = c.quote;
    candidates.emplace_back("commitments", std::move(r));
  }

  // Contradictions: facts of one article and attribute whose values differ. The
  // owner-authored fact stands, else the earliest one.
  // Only a fact seen for the first time can raise one: facts already known were
  // checked when they arrived, and a conflict the owner settled stays settled.
  // Only the groups of the new facts are looked at.
  std::map<std::string, const json::object*> facts;
  std::set<std::string> new_facts;
  std::set<std::pair<std::string, std::string>> new_groups;
  for (const auto& [list, r] : candidates) {
    if (list == "facts" && !s.find("facts", text_of(r, "fact_ref"))) {
      facts[text_of(r, "fact_ref")] = &r;
      new_facts.insert(text_of(r, "fact_ref"));
      new_groups.emplace(text_of(r, "article_ref"), text_of(r, "attribute"));
    }
  }
  if (!new_groups.empty()) {
    for (const auto& r : s.lists["facts"]) {
      if (new_groups.contains({text_of(r, "article_ref"), text_of(r, "attribute")}))
        facts.try_emplace(text_of(r, "fact_ref"), &r);
    }
  }
  std::map<std::pair<std::string, std::string>, std::vector<const json::object*>> groups;
  for (const auto& [ref, r] : facts) groups[{text_of(*r, "article_ref"), text_of(*r, "attribute")}].push_back(r);
  std::vector<json::object> conflicts;
  for (auto& [key, group] : groups) {
    if (group.size() < 2) continue;
    auto order = [](const json::object* r) {
      bool authored = r->contains("authored") && r->at("authored").is_bool() && r->at("authored").as_bool();
      auto ref = text_of(*r, "fact_ref");  // "fact:artifact-000001:<start>:<attr>"
      auto a = ref.find(':', 5);
      long start = a == std::string::npos ? 0 : std::strtol(ref.c_str() + a + 1, nullptr, 10);
      return std::tuple(!authored, ref.substr(0, a), start);
    };
    std::stable_sort(group.begin(), group.end(), [&](auto* x, auto* y) { return order(x) < order(y); });
    const auto* standing = group.front();
    std::string article_title = key.first;
    if (auto* article = s.find("articles", key.first)) article_title = text_of(*article, "title");
    for (const auto& [list, r] : candidates) {
      if (list == "articles" && text_of(r, "article_ref") == key.first) article_title = text_of(r, "title");
    }
    for (std::size_t i = 1; i < group.size(); ++i) {
      const auto* other = group[i];
      if (!new_facts.contains(text_of(*other, "fact_ref")) && !new_facts.contains(text_of(*standing, "fact_ref")))
        continue;
      if (same_value(text_of(*other, "value"), text_of(*standing, "value"))) continue;
      json::object c;
      c["conflict_ref"] = "conflict:" + text_of(*other, "fact_ref");
      c["neighbor_article"] = article_title;
      c["article_ref"] = key.first;
      c["attribute"] = key.second;
      c["authored_claim"] = text_of(*standing, "text");
      c["contradicting_quote"] = text_of(*other, "quote");
      c["standing_fact_ref"] = text_of(*standing, "fact_ref");
      c["contradicting_fact_ref"] = text_of(*other, "fact_ref");
      c["source_file"] = text_of(*other, "source_file");
      c["span"] = other->contains("span") ? other->at("span") : json::value(json::array{});
      c["quote"] = text_of(*other, "quote");
      c["status"] = "open";
      conflicts.push_back(std::move(c));
    }
  }
  for (auto& c : conflicts) candidates.emplace_back("conflicts", std::move(c));

  // Log only what changes the model.
  json::array records;
  for (auto& [list, r] : candidates) {
    const Kind* kind = kind_named(list);
    auto* existing = s.find(list, text_of(r, kind->ref));
    if (existing && !merge_into(*existing, r, false)) continue;
    json::object item;
    item["kind"] = list;
    item["record"] = std::move(r);
    records.push_back(std::move(item));
  }
  std::size_t changed = records.size();
  if (changed == 0 && local_done.empty() && remote_done.empty()) return 0;
  json::object ev;
  ev["ev"] = "recognized";
  ev["local"] = strings(local_done);
  ev["remote"] = strings(remote_done);
  ev["records"] = std::move(records);
  if (auto done = s.commit(std::move(ev)); !done) return std::unexpected(done.error());
  return changed;
}

}  // namespace qz
