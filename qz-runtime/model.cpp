/*
 * Keeps an in-memory model in step with a log of JSON events. check decides whether an event fits
 * the current state without changing it; apply then changes the state without repeating those
 * tests, so it must get only events that check has just accepted. replay runs the pair over stored
 * lines, and commit runs it over a new event with the log write in between. Records sit in one
 * vector per kind, with `index` mapping references to positions, so records must not be erased or
 * reordered without rebuilding it.
 */
#include "model.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>

#include "calendar.hpp"
#include "event_log.hpp"
#include "recognizer.hpp"
#include "text.hpp"

namespace qz {
namespace json = boost::json;

namespace {

// The current time in UTC with milliseconds. 1500 ms after the epoch splits into second 1 and
// remainder 500, giving "1970-01-01T00:00:01.500Z".
std::string now_iso() {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

// Null both when the member is missing and when it is not an object, so check can refuse the two
// alike. The pointer leads into `o`.
const json::object* object_member(const json::object& o, std::string_view key) {
  auto it = o.find(key);
  return it != o.end() && it->value().is_object() ? &it->value().get_object() : nullptr;
}

const json::array* array_member(const json::object& o, std::string_view key) {
  auto it = o.find(key);
  return it != o.end() && it->value().is_array() ? &it->value().get_array() : nullptr;
}

// A null list counts as a failure, so a missing list is refused like one with a wrong element. An
// empty list passes.
bool all_strings(const json::array* list) {
  return list && std::all_of(list->begin(), list->end(), [](const json::value& v) { return v.is_string(); });
}

std::unexpected<std::string> refused(std::string why) { return std::unexpected(std::move(why)); }

// The owner's preferences for the briefing as an event carries them.
briefing::PreferenceInputs preference_inputs(const json::object& ev) {
  // The values are positional and must follow the field order of PreferenceInputs. check and apply
  // both build their inputs here, so what was checked is what gets applied.
  return {text_of(ev, "days"),     text_of(ev, "time"),  text_of(ev, "work_start"),
          text_of(ev, "work_end"), text_of(ev, "rules"), text_of(ev, "as_of")};
}

// Two different strings on purpose: the first begins each artifact reference, the second is the
// key of the artifacts' entry in `counters`.
constexpr const char* k_artifact_prefix = "artifact";
constexpr const char* k_artifact_counter = "artifacts";

}  // namespace

// operator[] may create an empty index for a list not seen before, so this cannot be const; check
// uses contains instead. The pointer holds only until that list grows, since push_back may move
// the records.
json::object* Model::find(const std::string& list, const std::string& ref) {
  auto& idx = index[list];
  auto it = idx.find(ref);
  return it == idx.end() ? nullptr : &lists[list][it->second];
}

bool Model::contains(const std::string& list, const std::string& ref) const {
  auto idx = index.find(list);
  return idx != index.end() && idx->second.contains(ref);
}

// Each branch tests what apply later dereferences without looking. A new event type, or a new
// member that apply reads with at(), needs its test here, or apply can throw or follow a null
// pointer.
std::expected<void, std::string> Model::check(const json::object& ev) const {
  auto type = text_of(ev, "ev");
  if (type == "put" || type == "edit") {
    const Kind* kind = kind_named(text_of(ev, "kind"));
    if (!kind) return refused("unknown kind");
    if (type == "put") {
      const auto* record = object_member(ev, "record");
      if (!record) return refused("put without a record object");
      if (text_of(*record, kind->ref).empty()) return refused("put of a record without " + quote_name(kind->ref));
      return {};
    }
    if (!object_member(ev, "fields")) return refused("edit without a fields object");
    // apply writes through the pointer find returns, so the record must exist already.
    if (!contains(kind->list, text_of(ev, "ref"))) return refused("edit of an unknown record");
    return {};
  }
  if (type == "artifact") {
    auto ref = text_of(ev, "artifact_ref");
    if (ref.empty()) return refused("artifact without \"artifact_ref\"");
    if (artifact_index.contains(ref)) return refused("artifact " + quote_name(ref) + " is already attached");
    // The source id is optional. Only a non-empty one is held against earlier messages.
    if (auto source = text_of(ev, "source_id"); !source.empty() && artifact_of_source.contains(source))
      return refused("message " + quote_name(source) + " is already attached");
    return {};
  }
  if (type == "recognized") {
    const auto* records = array_member(ev, "records");
    if (!records) return refused("recognized without a records list");
    for (const auto& item : *records) {
      if (!item.is_object()) return refused("recognized with a record entry that is not an object");
      // An unknown kind is let through here, unlike in a put, because apply_recognized skips such
      // entries. Only an entry of a known kind must bring a record.
      if (kind_named(text_of(item.get_object(), "kind")) && !object_member(item.get_object(), "record"))
        return refused("recognized with an entry without a record object");
    }
    if (!all_strings(array_member(ev, "local")) || !all_strings(array_member(ev, "remote")))
      return refused("recognized without its local and remote lists of references");
    return {};
  }
  if (type == "resolve" || type == "corrected") {
    if (!contains("conflicts", text_of(ev, "conflict_ref"))) return refused("unknown conflict");
    return {};
  }
  if (type == "owner") {
    if (text_of(ev, "email").find('@') == std::string::npos) return refused("owner without an \"email\" address");
    return {};
  }
  if (type == "commitment") {
    auto idx = index.find("commitments");
    auto ref = text_of(ev, "commitment_ref");
    if (idx == index.end() || !idx->second.contains(ref)) return refused("unknown commitment");
    // Dismissal is final: no later change is accepted. A commitment that is done can still be
    // changed.
    if (text_of(lists.at("commitments")[idx->second.at(ref)], "status") == "dismissed")
      return refused("commitment " + quote_name(ref) + " is dismissed");
    auto change = text_of(ev, "change");
    if (change == "done" || change == "dismissed") return {};
    if (change == "snoozed")
      return briefing::parse_day(text_of(ev, "until")) ? std::expected<void, std::string>()
                                                       : refused("snooze without a day");
    if (change == "due")
      return briefing::parse_day(text_of(ev, "due_date")) ? std::expected<void, std::string>()
                                                          : refused("due date correction without a day");
    return refused("unknown commitment change " + quote_name(change));
  }
  if (type == "briefing") {
    // A trial run of the parse that apply repeats; apply dereferences the result without testing
    // it.
    if (auto read = briefing::read_preferences(preference_inputs(ev)); !read) return refused(read.error());
    return {};
  }
  if (type == "actor" || type == "catalogue") return {};
  return refused("unknown event type " + quote_name(type));
}

// Raises a counter to the number at the end of a reference. For "artifact-000012" with prefix
// "artifact" the dash is at 8, the digits start at 9 and n becomes 12. Anything else, such as
// "artifact-12b", is ignored, because next_ref could not produce it.
void Model::note_number(const std::string& counter, const std::string& prefix, const std::string& ref) {
  if (ref.size() <= prefix.size() + 1 || ref.compare(0, prefix.size(), prefix) != 0 || ref[prefix.size()] != '-')
    return;
  const char* first = ref.data() + prefix.size() + 1;
  const char* last = ref.data() + ref.size();
  // from_chars accepts a minus sign, so "artifact--5" would otherwise read as -5.
  if (*first == '-' || *first == '+') return;
  long n = 0;
  auto [end, ec] = std::from_chars(first, last, n);
  // A number too large to count up from cannot be met by counting either.
  if (ec != std::errc() || end != last || n == std::numeric_limits<long>::max()) return;
  auto& highest = counters[counter];
  // Taking the maximum keeps a low number that arrives late from moving the counter back.
  highest = std::max(highest, n);
}

// Adds a record, or updates the one with the same reference in its place, so positions held in
// `index` stay right. A put replaces the whole record; recognition merges into it.
void Model::upsert(const Kind& kind, json::object record, bool replace) {
  auto ref = text_of(record, kind.ref);
  // Reached through recognized events, whose records check does not test for a reference; a put
  // without one is refused earlier.
  if (ref.empty()) return;
  auto& idx = index[kind.list];
  if (auto it = idx.find(ref); it != idx.end()) {
    auto& existing = lists[kind.list][it->second];
    if (replace) {
      existing = std::move(record);
    } else {
      merge_into(existing, record, true);
    }
    return;
  }
  // The size before the push is the position the new record will get, so this line must come
  // first.
  idx.emplace(ref, lists[kind.list].size());
  lists[kind.list].push_back(std::move(record));
  note_number(kind.list, kind.prefix, ref);
}

void Model::apply(const json::object& ev) {
  // Goes up for every event, even one that changes nothing else, such as "catalogue".
  ++version;
  auto type = text_of(ev, "ev");
  if (type == "put" || type == "edit") {
    const Kind* kind = kind_named(text_of(ev, "kind"));
    if (type == "put") {
      upsert(*kind, ev.at("record").as_object(), true);
    } else {
      auto* record = find(kind->list, text_of(ev, "ref"));
      // Sets just the fields named, replacing each value whole; the record's other fields stay as
      // they are.
      for (const auto& kv : ev.at("fields").as_object()) (*record)[kv.key()] = kv.value();
    }
  } else if (type == "artifact") {
    ArtifactRecord a;
    a.artifact.ref = text_of(ev, "artifact_ref");
    a.artifact.label = text_of(ev, "label");
    a.artifact.raw = text_of(ev, "raw_content");
    a.prospect_ref = text_of(ev, "prospect_ref");
    note_number(k_artifact_counter, k_artifact_prefix, a.artifact.ref);
    if (auto source = text_of(ev, "source_id"); !source.empty()) artifact_of_source.emplace(source, a.artifact.ref);
    // As in upsert, the position is taken before the push.
    artifact_index.emplace(a.artifact.ref, artifacts.size());
    artifacts.push_back(std::move(a));
  } else if (type == "recognized") {
    apply_recognized(ev);
  } else if (type == "resolve") {
    apply_resolve(ev);
  } else if (type == "corrected") {
    auto* conflict = find("conflicts", text_of(ev, "conflict_ref"));
    (*conflict)["status"] = "corrected";
  } else if (type == "actor") {
    actors[text_of(ev, "actor_ref")] = text_of(ev, "name");
  } else if (type == "owner") {
    owner = Owner{{text::lower(text_of(ev, "email"))}, text_of(ev, "name")};
  } else if (type == "commitment") {
    apply_commitment(ev);
  } else if (type == "briefing") {
    preferences = *briefing::read_preferences(preference_inputs(ev));
  }
  // "catalogue": the seed's description of this runtime; nothing to rebuild from it.
}

// Records merge into what is known; the artifacts listed are marked recognised.
void Model::apply_recognized(const json::object& ev) {
  for (const auto& item : ev.at("records").as_array()) {
    const auto& o = item.as_object();
    const Kind* kind = kind_named(text_of(o, "kind"));
    if (kind) upsert(*kind, o.at("record").as_object(), false);
  }
  for (const auto& r : ev.at("local").as_array()) {
    // References to artifacts not in the model are passed over. The marks are only ever set, so
    // applying the same event again does no harm to them.
    if (auto it = artifact_index.find(std::string(r.as_string())); it != artifact_index.end())
      artifacts[it->second].local_done = true;
  }
  for (const auto& r : ev.at("remote").as_array()) {
    if (auto it = artifact_index.find(std::string(r.as_string())); it != artifact_index.end())
      artifacts[it->second].remote_done = true;
  }
  // This list is optional and check does not look at it, so its shape is tested here and unusable
  // entries are skipped.
  if (const auto* classes = array_member(ev, "artifacts")) {
    for (const auto& item : *classes) {
      if (!item.is_object()) continue;
      const auto& o = item.get_object();
      auto it = artifact_index.find(text_of(o, "artifact_ref"));
      if (it == artifact_index.end()) continue;
      artifacts[it->second].mail_class = text_of(o, "mail_class");
      if (const auto* size = o.if_contains("body_truncated"); size && (size->is_uint64() || size->is_int64()))
        artifacts[it->second].body_truncated = size->to_number<std::size_t>();
    }
  }
}

// Upholding settles the conflict; superseding makes the owner's value the standing
// fact and leaves the conflict waiting for the correction to be marked.
void Model::apply_resolve(const json::object& ev) {
  // `conflict` stays valid across the later find("facts"): that call can add a map entry but does
  // not grow the conflicts vector.
  auto* conflict = find("conflicts", text_of(ev, "conflict_ref"));
  auto disposition = text_of(ev, "disposition");
  (*conflict)["resolution"] = disposition;
  if (disposition == "uphold-claim") {
    (*conflict)["status"] = "upheld";
    return;
  }
  auto value = text_of(ev, "value");
  (*conflict)["status"] = "pending-correction";
  (*conflict)["authored_claim"] = value;
  // The standing fact may be missing; the conflict then still waits for its correction. Where it
  // exists, its text takes the owner's wording, while its value is normalised if find_date
  // recognises a date.
  if (auto* fact = find("facts", text_of(*conflict, "standing_fact_ref"))) {
    (*fact)["text"] = value;
    auto date = find_date(value);
    (*fact)["value"] = date ? date->normalised() : value;
    (*fact)["authored"] = true;
    (*fact)["actor"] = text_of(ev, "actor");
  }
}

// The owner's word on a commitment: done, not a commitment, snoozed, or due another day.
void Model::apply_commitment(const json::object& ev) {
  // Only "done" and "dismissed" touch the status. Snoozing or moving the due date leaves it as it
  // was.
  auto* c = find("commitments", text_of(ev, "commitment_ref"));
  auto change = text_of(ev, "change");
  if (change == "done" || change == "dismissed") {
    (*c)["status"] = change;
  } else if (change == "snoozed") {
    (*c)["snoozed_until"] = text_of(ev, "until");
  } else if (change == "due") {
    (*c)["due_date"] = text_of(ev, "due_date");
    (*c)["due_corrected"] = true;
  }
}

// The counter moves at once, so two calls before either record is committed give different
// references. With 7 as the highest number seen the next is 8; a list without numbers starts at 1.
// A number whose event is refused is simply left out.
std::string Model::next_ref(const Kind& kind) { return kind.prefix + "-" + std::to_string(++counters[kind.list]); }

std::string Model::next_artifact_ref() {
  char ref[40];
  // Pads to six digits, so after 41 comes "artifact-000042". Longer numbers are printed in full,
  // and the buffer has room for the largest 64-bit long.
  std::snprintf(ref, sizeof ref, "%s-%06ld", k_artifact_prefix, ++counters[k_artifact_counter]);
  return ref;
}

std::size_t replay(Model& model, const std::vector<std::string>& lines,
                   const std::function<void(const std::string&)>& warn) {
  std::size_t applied = 0;
  std::size_t line_no = 0;
  for (const auto& line : lines) {
    // Counted before any test, so skipped lines are included and a warning names the line's place
    // in `lines`, starting from 1.
    ++line_no;
    json::error_code ec;
    auto value = json::parse(line, ec);
    if (ec || !value.is_object()) {
      warn("log.jsonl line " + std::to_string(line_no) + ": " + (ec ? ec.message() : "not an object") + "; skipped");
      continue;
    }
    if (auto checked = model.check(value.get_object()); !checked) {
      warn("log.jsonl line " + std::to_string(line_no) + ": " + checked.error() + "; skipped");
      continue;
    }
    // Applied before the next line is checked, because later lines depend on it: an edit is
    // accepted only once the put of its record has been applied.
    model.apply(value.get_object());
    ++applied;
  }
  return applied;
}

std::expected<void, std::string> commit(Model& model, EventLog& log, json::object ev) {
  // Set before the event is serialised so that the log line carries the time. It overwrites an
  // "at" the caller may have supplied.
  ev["at"] = now_iso();
  if (auto checked = model.check(ev); !checked) return std::unexpected("event refused: " + checked.error());
  if (auto written = log.append(json::serialize(ev)); !written) {
    return std::unexpected("could not record the event: " + written.error());
  }
  model.apply(ev);
  return {};
}

}  // namespace qz
