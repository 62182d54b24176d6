#pragma once
// The runtime's records as the event log builds them, and the events that change
// them. An event is checked before it is written and applied only after: the log
// holds no event the model refuses, and the model holds nothing that is not logged.
#include <boost/json/object.hpp>

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "findings.hpp"

namespace qz {

class EventLog;

// One list of the view and how its records are named and created.
struct Kind {
  std::string list;      // member of the view
  std::string singular;  // for the action names
  std::string ref;       // reference member
  std::string prefix;    // of created references
  std::string type;      // entity type in the statistics; "" = not counted
  std::vector<std::string> inputs;
  std::string title;  // the input that must not be empty on create
  bool in_view = true;
};

const std::vector<Kind>& kinds();
const Kind* kind_named(std::string_view list);

// A name or value inside an error text: double-quoted, with quotes, backslashes and
// control characters escaped.
std::string quote_name(std::string_view s);
// The member's string value, or "" when it is absent or not a string.
std::string text_of(const boost::json::object& o, std::string_view key);
// Adds what `incoming` has and `existing` lacks; lists gain their missing elements.
// What is already there stands. Answers whether anything changed (or would, when
// `apply` is false).
bool merge_into(boost::json::object& existing, const boost::json::object& incoming, bool apply);

struct ArtifactRecord {
  Artifact artifact;
  std::string prospect_ref;
  bool local_done = false;
  bool remote_done = false;
};

struct Model {
  std::map<std::string, std::vector<boost::json::object>> lists;
  std::map<std::string, std::unordered_map<std::string, std::size_t>> index;
  std::map<std::string, long> counters;  // highest number seen in created references, per list
  std::vector<ArtifactRecord> artifacts;
  std::unordered_map<std::string, std::size_t> artifact_index;
  std::map<std::string, std::string> actors{{"owner", "Owner"}};

  boost::json::object* find(const std::string& list, const std::string& ref);
  bool contains(const std::string& list, const std::string& ref) const;

  // Whether the event can be applied; the reason when it cannot. Changes nothing.
  std::expected<void, std::string> check(const boost::json::object& ev) const;
  // Applies an event that check() accepted.
  void apply(const boost::json::object& ev);

  // The next free created reference: one past the highest number seen, so a
  // skipped log line cannot make a new reference repeat an existing one.
  std::string next_ref(const Kind& kind);
  std::string next_artifact_ref();

 private:
  void upsert(const Kind& kind, boost::json::object record, bool replace);
  void note_number(const std::string& counter, const std::string& prefix, const std::string& ref);
};

// Applies the log's lines in order; a line that is not a JSON object or that the
// model refuses is skipped with a warning naming its line number. Answers the
// number of events applied.
std::size_t replay(Model& model, const std::vector<std::string>& lines,
                   const std::function<void(const std::string&)>& warn);

// Stamps the event, checks it, writes it to the log and only then applies it.
// A refused or unwritten event leaves both the log and the model as they were.
std::expected<void, std::string> commit(Model& model, EventLog& log, boost::json::object ev);

}  // namespace qz
