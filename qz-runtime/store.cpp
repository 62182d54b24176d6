/*
 * Puts one mutex around a model and the log it came from, so that several threads can read and
 * change them. Opening replays the log lines into a fresh State; after that, changes come either
 * from act, through carry_out, or from record_findings, through commit, both of which get the
 * model and the log together. Reads build a JSON string from the model under the same lock, so
 * what they return shows no half-made change. Recognition works in two steps: recognition_batch
 * copies out what is pending, and record_findings later brings the results back under a new lock.
 */
#include "store.hpp"

#include <boost/json.hpp>

#include <map>
#include <optional>

#include "actions.hpp"
#include "briefing_view.hpp"
#include "event_log.hpp"
#include "model.hpp"
#include "recognized_event.hpp"

namespace qz {
namespace json = boost::json;

// The model and the log it is rebuilt from.
struct Store::State : Model {
  // Empty only while open is replaying. act and record_findings dereference it unchecked, so a
  // State must not reach a Store before the log is in place.
  std::optional<EventLog> log;
  BriefingView briefing;
  Warn warn;
  std::size_t replayed = 0;
};

Store::Store(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here because the unique_ptr can destroy a State only where that type is complete; the
// header merely declares it.
Store::~Store() = default;

// The order matters: the log is opened first, then the callback runs, then the lines are replayed.
// A failure in the first two steps returns before any State exists.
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
  // The constructor is private, which std::make_unique could not reach, hence the plain new.
  return std::unique_ptr<Store>(new Store(std::move(state)));
}

std::size_t Store::replayed_events() const {
  std::lock_guard lock(mutex_);
  return state_->replayed;
}

namespace {

// No names give an empty string and one name stands alone; A, B, C become "A, B and C", since only
// the last name is preceded by " and ".
std::string join_names(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
    out += names[i];
  }
  return out;
}

// "Discussed in 3 messages by A, B and C.": the summary of an article the owner wrote none for.
std::string made_up_tldr(const json::object& article) {
  std::vector<std::string> people;
  if (auto it = article.find("people"); it != article.end() && it->value().is_array()) {
    for (const auto& p : it->value().get_array()) {
      // Entries that are not strings are passed over without using up one of the four places.
      if (p.is_string() && people.size() < 4) people.emplace_back(p.get_string());
    }
  }
  std::size_t sources = 0;
  if (auto it = article.find("sources"); it != article.end() && it->value().is_array())
    sources = it->value().get_array().size();
  // With two sources and the people A and B this gives "Discussed in 2 messages by A and B."; with
  // neither, "Created in the workspace."
  std::string tldr = sources ? "Discussed in " + std::to_string(sources) + (sources == 1 ? " message" : " messages")
                             : std::string("Created in the workspace");
  if (!people.empty()) tldr += " by " + join_names(people);
  return tldr + ".";
}

// An article as the view shows it: with its facts, and a summary and text made up from
// them where the owner wrote none.
json::object article_view(const json::object& article, const std::vector<const json::object*>& facts) {
  json::object out = article;
  json::array fact_list;
  std::vector<std::string> fact_texts;
  for (const auto* fact : facts) {
    json::object f;
    for (const char* key : {"fact_ref", "text", "authored", "actor", "source_file", "span", "quote"}) {
      if (auto it = fact->find(key); it != fact->end()) f[key] = it->value();
    }
    fact_list.push_back(std::move(f));
    // The article carries the full list of facts, but only the first three lend their text to the
    // made-up summary sentence.
    if (fact_texts.size() < 3) fact_texts.push_back(text_of(*fact, "text"));
  }
  if (text_of(article, "tldr").empty()) out["tldr"] = made_up_tldr(article);
  if (text_of(article, "article").empty()) {
    out["article"] = fact_texts.empty() ? std::string("No concrete facts recognised yet.")
                                        : "Key facts: " + join_names(fact_texts) + ".";
  }
  out["facts"] = std::move(fact_list);
  return out;
}

}  // namespace

// Works through a non-const State even though the method is const, because constness does not pass
// through the unique_ptr. The lock is therefore needed here as much as in the methods that write.
std::string Store::view_json() const {
  std::lock_guard lock(mutex_);
  auto& s = *state_;
  // Facts grouped under their article, in the order found.
  std::map<std::string, std::vector<const json::object*>> facts_by_article;
  // These pointers lead into the facts list itself, so nothing may add or remove facts until the
  // view is finished.
  for (const auto& fact : s.lists["facts"]) facts_by_article[text_of(fact, "article_ref")].push_back(&fact);
  std::map<std::string, std::size_t> artifacts_by_prospect;
  for (const auto& a : s.artifacts) ++artifacts_by_prospect[a.prospect_ref];

  json::object view;
  for (const auto& kind : kinds()) {
    if (!kind.in_view) continue;
    json::array list;
    for (const auto& record : s.lists[kind.list]) {
      if (kind.list == "conflicts" && !listed_conflict(record)) continue;
      if (kind.list == "articles") {
        // An article without facts gets an empty vector from the map, and with it an empty "facts"
        // array.
        list.push_back(article_view(record, facts_by_article[text_of(record, "article_ref")]));
        continue;
      }
      json::object out = record;
      if (kind.list == "prospects") {
        out["artifacts"] = artifacts_by_prospect[text_of(record, "id")];
      } else if (kind.list == "commitments") {
        // Skips the whole record, so the copy in out is dropped before it reaches the list.
        if (text_of(record, "status") == "dismissed") continue;
        out["title"] = text_of(record, "who") + ": " + text_of(record, "what");
        out["owner_role"] = s.briefing.owner_role(s, record);
        // Fills in defaults so that a reader of the view finds both keys on each listed
        // commitment, touched by the owner or not.
        if (!out.contains("snoozed_until")) out["snoozed_until"] = "";
        if (!out.contains("due_corrected")) out["due_corrected"] = false;
      }
      list.push_back(std::move(out));
    }
    view[kind.list] = std::move(list);
  }
  view["needs_me"] = s.briefing.needs_me(s, briefing::local_now());
  return json::serialize(view);
}

// Takes no lock, as the catalogue is built without the store's state.
std::string Store::actions_json() const { return json::serialize(action_catalogue()); }

std::string Store::stats_json() const {
  std::lock_guard lock(mutex_);
  json::object by_type;
  std::size_t records = 0;
  for (const auto& kind : kinds()) {
    if (kind.type.empty()) continue;
    std::size_t n = 0;
    for (const auto& r : state_->lists[kind.list]) {
      // Conflicts have their own test for being listed; records of the other kinds count unless
      // dismissed. A kind with nothing left to count is absent from byType rather than shown as 0.
      if (kind.list == "conflicts" ? listed_conflict(r) : text_of(r, "status") != "dismissed") ++n;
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

void Store::prepare_briefing() {
  std::lock_guard lock(mutex_);
  state_->briefing.read_new_mail(*state_);
}

std::string Store::act(const json::object& body) {
  std::lock_guard lock(mutex_);
  return carry_out(*state_, *state_->log, body);
}

// Returns copies, so recognition can work on them without holding the lock. Artifacts may be
// attached in the meantime; they show up in the next batch.
RecognitionBatch Store::recognition_batch() const {
  std::lock_guard lock(mutex_);
  RecognitionBatch batch;
  batch.owner = state_->owner;
  for (const auto& a : state_->artifacts) {
    batch.all.push_back(a.artifact);
    if (!a.local_done) batch.pending_local.push_back(a.artifact.ref);
    if (!a.remote_done) batch.pending_remote.push_back(a.artifact);
  }
  return batch;
}

// The event is worked out and committed under one lock, so the model it was compared with is the
// one it changes. Artifacts marked done without new records are still logged, and the answer is
// then 0.
std::expected<std::size_t, std::string> Store::record_findings(const Findings& findings,
                                                               const std::vector<std::string>& local_done,
                                                               const std::vector<std::string>& remote_done) {
  std::lock_guard lock(mutex_);
  auto ev = recognized_event(*state_, findings, local_done, remote_done);
  // Counted now because the event is moved into commit below.
  std::size_t changed = ev.at("records").as_array().size();
  // Nothing new and no artifact to mark: nothing worth a line in the log.
  if (changed == 0 && local_done.empty() && remote_done.empty()) return 0;
  if (auto done = commit(*state_, *state_->log, std::move(ev)); !done) return std::unexpected(done.error());
  return changed;
}

}  // namespace qz
