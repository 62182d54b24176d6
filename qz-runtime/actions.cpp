/*
 * Turns a request envelope into one named action on the model and answers with a JSON object of
 * fixed shape. run() checks the name, actor and payload, finds the action's row in the table and
 * calls its function with a Call and the row's Kind. The function reads its inputs through
 * Call::input, refuses at the first problem, and otherwise builds an event whose "ev" member tells
 * its type and passes it to commit(). The table behind the lookup is also the one
 * action_catalogue() lists, so a new action needs just one new row.
 */
#include "actions.hpp"

#include <boost/json.hpp>

#include <cctype>
#include <expected>
#include <string_view>
#include <vector>

#include "calendar.hpp"
#include "event_log.hpp"
#include "model.hpp"
#include "preferences.hpp"

namespace qz {
namespace json = boost::json;

namespace {

// `member` is the key the reference is answered under: "created" for something new, "ref" for a
// change to something that exists or is set. The answer reads
// {"status":"ok","error":"","result":{"created":"..."}}.
json::object answer_ok(std::string_view member, const std::string& ref) {
  json::object result;
  result[member] = ref;
  json::object out;
  out["status"] = "ok";
  out["error"] = "";
  out["result"] = std::move(result);
  return out;
}

// Carries the same three members as answer_ok, with a null result, so a client can read each of
// them without testing for its presence.
json::object answer_error(const std::string& text) {
  json::object out;
  out["status"] = "error";
  out["error"] = text;
  out["result"] = nullptr;
  return out;
}

// Text of nothing but whitespace becomes "", which is how the callers test for a blank input. In "
// a b " the first kept index is 2 and the last is 4, so 3 characters are taken: "a b".
std::string trimmed(std::string s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// One act request once its envelope is read: who acts, with what inputs, on which model.
struct Call {
  // These members are references, and the strings and payload live in run(). A Call is therefore
  // good only while the action runs and must not be stored.
  Model& model;
  EventLog& log;
  const std::string& name;
  const std::string& actor;
  const json::object& payload;

  // Input `key` as a string ("" when it is absent or null and not `required`), or the refusal.
  std::expected<std::string, std::string> input(std::string_view key, bool required = true) const {
    auto it = payload.find(key);
    if (it == payload.end() || it->value().is_null()) {
      if (required) return std::unexpected(name + ": missing input " + quote_name(key));
      return std::string();
    }
    // Numbers and booleans are refused, not converted: {"value": 5} is an error. An empty string
    // passes even for a required input, so an action that needs actual text has to test for it
    // separately.
    if (!it->value().is_string()) return std::unexpected(name + ": input " + quote_name(key) + " must be a string");
    return std::string(it->value().get_string());
  }

  // Logs the event and answers `member`: `ref`, or the reason it was not logged.
  json::object commit(json::object ev, std::string_view member, const std::string& ref) const {
    // The qualified name is needed: inside this member a plain commit would find the member
    // itself, not the function of the namespace. Success is answered only once the event has been
    // accepted.
    if (auto done = qz::commit(model, log, std::move(ev)); !done) return answer_error(done.error());
    return answer_ok(member, ref);
  }
};

// `kind` is the list a create or edit action works on; null for the named actions.
using ActionRun = json::object (*)(const Call& call, const Kind* kind);

// A row of the table. `kind` points into the list that kinds() hands out, so that list must stay
// in place for as long as the table is used.
struct Action {
  std::string name;
  std::vector<std::string> inputs;  // as the catalogue lists them
  const Kind* kind;
  ActionRun run;
};

json::object attach_artifact(const Call& call, const Kind*) {
  auto prospect = call.input("prospect_ref");
  if (!prospect) return answer_error(prospect.error());
  auto raw = call.input("raw_content");
  if (!raw) return answer_error(raw.error());
  auto label = call.input("label", false);
  if (!label) return answer_error(label.error());
  auto source = call.input("source_id", false);
  if (!source) return answer_error(source.error());
  // The prospect and the content are checked before the lookup by source, so a repeated message is
  // still refused when it names an unknown prospect or has no text.
  if (!call.model.find("prospects", *prospect))
    return answer_error(call.name + ": no prospect " + quote_name(*prospect));
  if (trimmed(*raw).empty()) return answer_error(call.name + ": input \"raw_content\" is empty");
  // A message read again (a resumed or repeated read) is the one already attached: the
  // answer names it and nothing is written, so no message is ever recognised twice.
  if (auto known = call.model.artifact_of_source.find(*source);
      !source->empty() && known != call.model.artifact_of_source.end()) {
    auto answer = answer_ok("created", known->second);
    answer["result"].as_object()["already_attached"] = true;
    return answer;
  }
  // Asked for only after the input checks and the lookup by source, so a refusal or a repeat up to
  // here takes no new reference.
  auto ref = call.model.next_artifact_ref();
  json::object ev;
  ev["ev"] = "artifact";
  ev["artifact_ref"] = ref;
  ev["prospect_ref"] = *prospect;
  ev["label"] = label->empty() ? ref : *label;
  // Logged exactly as received; the trimming above served only to detect blank content.
  ev["raw_content"] = *raw;
  // Left out when none was given. The lookup above skips an empty source as well, so messages
  // without one are never matched with each other.
  if (!source->empty()) ev["source_id"] = *source;
  ev["actor"] = call.actor;
  return call.commit(std::move(ev), "created", ref);
}

// Names the mailbox's owner: what a message is depends on whether it was written to them.
json::object set_owner(const Call& call, const Kind*) {
  auto email = call.input("email");
  if (!email) return answer_error(email.error());
  auto name = call.input("name", false);
  if (!name) return answer_error(name.error());
  auto address = trimmed(*email);
  auto at = address.find('@');
  // Accepts a bare address only. "@b" and "a@" fail for having nothing on one side of the sign,
  // and "Ann <a@b>" fails on its space and angle brackets, as a comma-separated list does on its
  // comma.
  if (at == std::string::npos || at == 0 || at + 1 == address.size() ||
      address.find_first_of(" \t<>,") != std::string::npos)
    return answer_error(call.name + ": input \"email\" is not an e-mail address");
  // Lower case gives one spelling to compare with, whatever the user typed. The cast to unsigned
  // char is needed because std::tolower is undefined for negative values, which a plain char can
  // hold.
  for (auto& c : address) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  json::object ev;
  ev["ev"] = "owner";
  ev["email"] = address;
  ev["name"] = trimmed(*name);
  ev["actor"] = call.actor;
  return call.commit(std::move(ev), "ref", address);
}

// A conflict found in the model, with the reference it was asked for. `record` points into the
// model, so read what is needed from it before committing an event that may change the model.
struct NamedConflict {
  std::string ref;
  const json::object* record;
};

// The conflict named by input "conflict_ref", or the refusal.
std::expected<NamedConflict, std::string> named_conflict(const Call& call) {
  auto ref = call.input("conflict_ref");
  if (!ref) return std::unexpected(ref.error());
  const auto* conflict = call.model.find("conflicts", *ref);
  if (!conflict) return std::unexpected(call.name + ": no conflict " + quote_name(*ref));
  return NamedConflict{std::move(*ref), conflict};
}

json::object resolve_conflict(const Call& call, const Kind*) {
  auto conflict = named_conflict(call);
  if (!conflict) return answer_error(conflict.error());
  const auto& ref = conflict->ref;
  // Checked before the remaining inputs are read, so a conflict that is already resolved is
  // refused for that reason even when the disposition is missing or wrong.
  if (!listed_conflict(*conflict->record))
    return answer_error(call.name + ": conflict " + quote_name(ref) + " is already resolved");
  auto disposition = call.input("disposition");
  if (!disposition) return answer_error(disposition.error());
  if (*disposition != "uphold-claim" && *disposition != "supersede-claim")
    return answer_error(call.name + ": input \"disposition\" must be \"uphold-claim\" or \"supersede-claim\", not " +
                        quote_name(*disposition));
  auto value = call.input("value", false);
  if (!value) return answer_error(value.error());
  // Only superseding needs a replacement value. With "uphold-claim" the value may be absent or
  // blank, and the event then carries "" for it.
  if (*disposition == "supersede-claim" && trimmed(*value).empty())
    return answer_error(call.name + ": input \"value\" is required to supersede a claim");
  json::object ev;
  ev["conflict_ref"] = ref;
  ev["actor"] = call.actor;
  ev["ev"] = "resolve";
  ev["disposition"] = *disposition;
  ev["value"] = trimmed(*value);
  return call.commit(std::move(ev), "ref", ref);
}

json::object mark_conflict_corrected(const Call& call, const Kind*) {
  auto conflict = named_conflict(call);
  if (!conflict) return answer_error(conflict.error());
  const auto& ref = conflict->ref;
  // Only the status "pending-correction" passes. A conflict fresh from create_record has the
  // status "open" and is refused here.
  if (text_of(*conflict->record, "status") != "pending-correction")
    return answer_error(call.name + ": conflict " + quote_name(ref) + " has no recorded correction");
  json::object ev;
  ev["conflict_ref"] = ref;
  ev["actor"] = call.actor;
  ev["ev"] = "corrected";
  return call.commit(std::move(ev), "ref", ref);
}

// The commitment named by input "commitment_ref", or the refusal. A dismissed one is gone.
std::expected<std::string, std::string> named_commitment(const Call& call) {
  auto ref = call.input("commitment_ref");
  if (!ref) return std::unexpected(ref.error());
  const auto* c = call.model.find("commitments", *ref);
  // An unknown and a dismissed commitment get the same refusal. The actions that complete,
  // dismiss, snooze or re-date all come through here, so none of them can touch a commitment once
  // it is dismissed.
  if (!c || text_of(*c, "status") == "dismissed")
    return std::unexpected(call.name + ": no commitment " + quote_name(*ref));
  return *ref;
}

// Input `key` as a day written YYYY-MM-DD, or the refusal.
std::expected<std::string, std::string> day_input(const Call& call, std::string_view key) {
  auto value = call.input(key);
  if (!value) return std::unexpected(value.error());
  auto day = trimmed(*value);
  // Checked after trimming, and the trimmed text is what goes back to the caller, so the event
  // never holds a day with stray spaces.
  if (!briefing::parse_day(day))
    return std::unexpected(call.name + ": " + quote_name(key) + " must be a day written YYYY-MM-DD");
  return day;
}

// Logs the owner's word on a commitment: `change` with its day, when it takes one.
json::object change_commitment(const Call& call, const std::string& ref, const char* change, std::string_view key = {},
                               const std::string& day = {}) {
  json::object ev;
  ev["ev"] = "commitment";
  ev["commitment_ref"] = ref;
  ev["change"] = change;
  // `key` both says that there is a day and names its member: a snooze adds "until", a corrected
  // date adds "due_date", and "done" and "dismissed" add nothing.
  if (!key.empty()) ev[key] = day;
  ev["actor"] = call.actor;
  return call.commit(std::move(ev), "ref", ref);
}

json::object complete_commitment(const Call& call, const Kind*) {
  auto ref = named_commitment(call);
  if (!ref) return answer_error(ref.error());
  // The lookup cannot come back null, since named_commitment has just found the same reference.
  // Completing twice is refused, so the log gets no second "done" event.
  if (text_of(*call.model.find("commitments", *ref), "status") == "done")
    return answer_error(call.name + ": commitment " + quote_name(*ref) + " is already done");
  return change_commitment(call, *ref, "done");
}

// "Not a commitment": it leaves the view, and recognition never records it again.
json::object dismiss_commitment(const Call& call, const Kind*) {
  auto ref = named_commitment(call);
  if (!ref) return answer_error(ref.error());
  return change_commitment(call, *ref, "dismissed");
}

json::object snooze_commitment(const Call& call, const Kind*) {
  auto ref = named_commitment(call);
  if (!ref) return answer_error(ref.error());
  auto until = day_input(call, "until");
  if (!until) return answer_error(until.error());
  return change_commitment(call, *ref, "snoozed", "until", *until);
}

json::object correct_commitment_due(const Call& call, const Kind*) {
  auto ref = named_commitment(call);
  if (!ref) return answer_error(ref.error());
  auto due = day_input(call, "due_date");
  if (!due) return answer_error(due.error());
  return change_commitment(call, *ref, "due", "due_date", *due);
}

json::object set_briefing_preferences(const Call& call, const Kind*) {
  briefing::PreferenceInputs in;
  struct Field {
    const char* key;
    std::string& into;
    bool required;
  };
  // Each Field holds a reference to a member of `in`, so assigning to `into` fills `in` directly.
  // Only "as_of" may be missing; the first other input that is absent ends the action.
  for (auto [key, into, required] :
       {Field{"days", in.days, true}, Field{"time", in.time, true}, Field{"work_start", in.work_start, true},
        Field{"work_end", in.work_end, true}, Field{"rules", in.rules, true}, Field{"as_of", in.as_of, false}}) {
    auto value = call.input(key, required);
    if (!value) return answer_error(value.error());
    into = trimmed(*value);
  }
  // Judges the inputs together, before any event is built. Days and rules are then logged in the
  // form this reading gives them, while the times and "as_of" are logged as the trimmed text.
  auto prefs = briefing::read_preferences(in);
  if (!prefs) return answer_error(call.name + ": " + prefs.error());
  json::object ev;
  ev["ev"] = "briefing";
  ev["days"] = prefs->days;
  ev["time"] = in.time;
  ev["work_start"] = in.work_start;
  ev["work_end"] = in.work_end;
  ev["rules"] = prefs->rules_text();
  ev["as_of"] = in.as_of;
  ev["actor"] = call.actor;
  return call.commit(std::move(ev), "ref", "briefing");
}

// An article's reference: the slug of its title, made unique with "-2", "-3", ...
std::string free_article_ref(Model& model, const std::string& title) {
  auto base = slugify(title);
  auto ref = base;
  // If "budget" and "budget-2" are both taken, the loop tries "budget", then "budget-2", and stops
  // at "budget-3", the first one the model does not know.
  for (int n = 2; model.find("articles", ref); ++n) ref = base + "-" + std::to_string(n);
  return ref;
}

json::object create_record(const Call& call, const Kind* kind) {
  // Articles are named after their title; every other list numbers its references,
  // and a refused create hands its number back.
  const bool numbered = kind->list != "articles";
  std::string ref = numbered ? call.model.next_ref(*kind) : std::string();
  // From here on a refusal has to go through this lambda and not straight to answer_error, or the
  // number taken above would be lost and leave a gap. Articles took no number, so nothing is given
  // back for them.
  auto refuse = [&](const std::string& text) {
    if (numbered) --call.model.counters[kind->list];
    return answer_error(text);
  };
  json::object record;
  if (numbered) record[kind->ref] = ref;
  for (const auto& key : kind->inputs) {
    // Every input must be present when creating, though it may be blank; only the title input is
    // then required to hold text.
    auto value = call.input(key);
    if (!value) return refuse(value.error());
    record[key] = trimmed(*value);
  }
  if (text_of(record, kind->title).empty())
    return refuse(call.name + ": input " + quote_name(kind->title) + " is empty");
  // An article's reference can only be made now that its title has been read and found not blank.
  // The record is rebuilt because a Boost.JSON object keeps its insertion order, and this puts the
  // reference and slug first.
  if (!numbered) {
    ref = free_article_ref(call.model, text_of(record, "title"));
    json::object ordered;
    ordered["article_ref"] = ref;
    ordered["slug"] = ref;
    for (const auto& kv : record) ordered[kv.key()] = kv.value();
    record = std::move(ordered);
  }
  // A commitment keeps a status it was given and is "open" otherwise. A conflict starts as "open"
  // whatever was sent.
  if (kind->list == "commitments" && text_of(record, "status").empty()) record["status"] = "open";
  if (kind->list == "conflicts") record["status"] = "open";
  record["created_by"] = call.actor;
  json::object ev;
  ev["ev"] = "put";
  ev["kind"] = kind->list;
  ev["record"] = std::move(record);
  // Uses the namespace's commit() and not call.commit(), because a failure here must also hand the
  // number back through `refuse`.
  if (auto done = commit(call.model, call.log, std::move(ev)); !done) return refuse(done.error());
  return answer_ok("created", ref);
}

json::object edit_record(const Call& call, const Kind* kind) {
  // The key is built from the list's singular name, so editing a prospect expects "prospect_ref",
  // the same name the table puts first among the edit action's inputs.
  auto ref = call.input(kind->singular + "_ref");
  if (!ref) return answer_error(ref.error());
  if (!call.model.find(kind->list, *ref))
    return answer_error(call.name + ": no " + kind->singular + " " + quote_name(*ref));
  json::object fields;
  // Unlike a create, an edit accepts absent inputs. Only those with text reach the event, trimmed,
  // which means that an edit can replace a field but not blank it.
  for (const auto& key : kind->inputs) {
    auto value = call.input(key, false);
    if (!value) return answer_error(value.error());
    // An empty field means "leave as it is": generic forms send every input.
    if (!trimmed(*value).empty()) fields[key] = trimmed(*value);
  }
  json::object ev;
  ev["ev"] = "edit";
  ev["kind"] = kind->list;
  ev["ref"] = *ref;
  ev["fields"] = std::move(fields);
  ev["actor"] = call.actor;
  return call.commit(std::move(ev), "ref", *ref);
}

// Every action, in the catalogue's order.
const std::vector<Action>& actions() {
  // Built once, on the first call, and constant afterwards, so the pointers action_named() returns
  // stay valid while the program runs.
  static const std::vector<Action> table = [] {
    std::vector<Action> out;
    for (const auto& kind : kinds()) {
      // A list outside the view gets neither a create nor an edit action, so asking for one is
      // answered as an unknown action.
      if (!kind.in_view) continue;
      out.push_back({"create-" + kind.singular, kind.inputs, &kind, &create_record});
      std::vector<std::string> edit{kind.singular + "_ref"};
      edit.insert(edit.end(), kind.inputs.begin(), kind.inputs.end());
      out.push_back({"edit-" + kind.singular, std::move(edit), &kind, &edit_record});
      // Sits inside the loop so that the catalogue lists it directly after the prospects' own
      // create and edit actions.
      if (kind.list == "prospects")
        out.push_back(
            {"attach-artifact", {"prospect_ref", "raw_content", "label", "source_id"}, nullptr, &attach_artifact});
    }
    out.push_back({"resolve-conflict", {"conflict_ref", "disposition", "value"}, nullptr, &resolve_conflict});
    out.push_back({"mark-conflict-corrected", {"conflict_ref"}, nullptr, &mark_conflict_corrected});
    out.push_back({"set-owner", {"email", "name"}, nullptr, &set_owner});
    out.push_back({"complete-commitment", {"commitment_ref"}, nullptr, &complete_commitment});
    out.push_back({"dismiss-commitment", {"commitment_ref"}, nullptr, &dismiss_commitment});
    out.push_back({"snooze-commitment", {"commitment_ref", "until"}, nullptr, &snooze_commitment});
    out.push_back({"correct-commitment-due", {"commitment_ref", "due_date"}, nullptr, &correct_commitment_due});
    out.push_back({"set-briefing-preferences",
                   {"days", "time", "work_start", "work_end", "rules", "as_of"},
                   nullptr,
                   &set_briefing_preferences});
    return out;
  }();
  return table;
}

const Action* action_named(std::string_view name) {
  for (const auto& action : actions()) {
    if (action.name == name) return &action;
  }
  return nullptr;
}

json::array strings(const std::vector<std::string>& list) {
  json::array out;
  for (const auto& s : list) out.emplace_back(s);
  return out;
}

// Reads the envelope (name, acting actor, payload), then runs the named action.
json::object run(Model& model, EventLog& log, const json::object& body) {
  auto name_it = body.find("name");
  if (name_it == body.end()) return answer_error("missing \"name\"");
  if (!name_it->value().is_string()) return answer_error("\"name\" must be a string");
  std::string name(name_it->value().get_string());
  std::string actor = "owner";
  // An absent or null actor means the owner. An actor that is named must be known to the model,
  // and this is settled before the action is even looked up.
  if (auto it = body.find("as_actor"); it != body.end() && !it->value().is_null()) {
    if (!it->value().is_string()) return answer_error("\"as_actor\" must be a string");
    actor = std::string(it->value().get_string());
    if (!model.actors.contains(actor)) return answer_error("unknown actor " + quote_name(actor));
  }
  // Stands in for an absent or null payload, so the action itself reports which input is missing.
  // It is declared at this level because `payload` may point to it until the action returns.
  json::object empty;
  const json::object* payload = &empty;
  if (auto it = body.find("payload"); it != body.end() && !it->value().is_null()) {
    if (!it->value().is_object()) return answer_error("\"payload\" must be an object");
    payload = &it->value().get_object();
  }
  const Action* action = action_named(name);
  if (!action) return answer_error("unknown action " + quote_name(name));
  return action->run(Call{model, log, name, actor, *payload}, action->kind);
}

}  // namespace

json::object action_catalogue() {
  json::array ops;
  for (const auto& action : actions()) {
    json::object op;
    op["name"] = action.name;
    op["inputs"] = strings(action.inputs);
    ops.push_back(std::move(op));
  }
  json::object out;
  out["operations"] = std::move(ops);
  return out;
}

std::string carry_out(Model& model, EventLog& log, const json::object& body) {
  // Serialising happens inside the try as well, so an exception from the action or from writing
  // its answer still reaches the client as an error answer of the usual shape.
  try {
    return json::serialize(run(model, log, body));
  } catch (const std::exception& e) {
    return json::serialize(answer_error(std::string("internal error: ") + e.what()));
  }
}

}  // namespace qz
