#pragma once
// The model the event log builds: replaying the log, checking an event before it is
// written, applying it after, and numbering new references. The log holds no event
// the model refuses, and the model holds nothing that is not logged.
#include <boost/json/object.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "findings.hpp"
#include "owner.hpp"
#include "preferences.hpp"
#include "records.hpp"

namespace qz {

class EventLog;

struct ArtifactRecord {
  Artifact artifact;
  std::string prospect_ref;
  bool local_done = false;
  bool remote_done = false;
  std::string mail_class;          // what recognition took the message for, "" before it ran
  std::size_t body_truncated = 0;  // the body's original size when the app cut it
};

struct Model {
  std::map<std::string, std::vector<boost::json::object>> lists;
  std::map<std::string, std::unordered_map<std::string, std::size_t>> index;
  std::map<std::string, long> counters;  // highest number seen in created references, per list
  std::vector<ArtifactRecord> artifacts;
  std::unordered_map<std::string, std::size_t> artifact_index;
  std::unordered_map<std::string, std::string> artifact_of_source;  // the mail's own id → artifact ref
  std::map<std::string, std::string> actors{{"owner", "Owner"}};
  Owner owner;                        // the mailbox's owner, as the latest "owner" event names them
  briefing::Preferences preferences;  // the briefing's, as the latest "briefing" event sets them
  std::uint64_t version = 0;          // events applied: what is derived from the model is kept per version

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
  void apply_recognized(const boost::json::object& ev);
  void apply_resolve(const boost::json::object& ev);
  void apply_commitment(const boost::json::object& ev);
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
