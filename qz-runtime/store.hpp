#pragma once
// The runtime's state behind one lock: the model replayed from the event log
// (model.hpp), changed by the actions (actions.hpp) and by what recognition finds
// (recognized_event.hpp), and read as the view, the catalogue and the statistics.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "findings.hpp"
#include "owner.hpp"

namespace boost::json {
class object;
}

namespace qz {

struct RecognitionBatch {
  std::vector<Artifact> all;               // every artifact, in the order attached
  std::vector<std::string> pending_local;  // refs not yet recognised locally
  std::vector<Artifact> pending_remote;    // not yet sent to the AI provider
  Owner owner;                             // the mailbox's owner, when the app named them
};

class Store {
 public:
  using Warn = std::function<void(const std::string&)>;

  // Opens and locks state_dir/log.jsonl, runs `locked` (its error ends the opening),
  // then replays the log. Unreadable lines are skipped with a warning.
  static std::expected<std::unique_ptr<Store>, std::string> open(
      const std::filesystem::path& state_dir, Warn warn,
      const std::function<std::expected<void, std::string>()>& locked = {});
  ~Store();

  std::size_t replayed_events() const;

  std::string view_json() const;
  std::string actions_json() const;
  std::string stats_json() const;

  // Runs one action from the body of POST /api/act; answers the JSON text of
  // {"status", "error", "result"}. Never throws.
  std::string act(const boost::json::object& body);

  // Reads the messages the briefing has not read yet, so the next view after recognition
  // only runs the briefing's rules.
  void prepare_briefing();

  RecognitionBatch recognition_batch() const;
  // Merges what was found (new records only add; what is already known stands),
  // finds contradictions among facts, marks the artifacts and logs it all as one event.
  std::expected<std::size_t, std::string> record_findings(const Findings& findings,
                                                          const std::vector<std::string>& local_done,
                                                          const std::vector<std::string>& remote_done);

  struct State;

 private:
  explicit Store(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
  mutable std::mutex mutex_;
};

}  // namespace qz
