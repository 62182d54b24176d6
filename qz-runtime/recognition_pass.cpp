/*
 * Runs local recognition over the store's batch and records the result, then, when a provider key
 * is configured, sends the pending artifacts to the provider one at a time. Both phases write to
 * one JSON answer: the local phase sets status and error_code to success, and a provider failure
 * overwrites those two while the local counts stay. The owner is set on the recognizer before it
 * runs, and the briefing is prepared only once the local findings are recorded.
 */
#include "recognition_pass.hpp"

#include <boost/json.hpp>

#include "minimax.hpp"

namespace qz {
namespace json = boost::json;

namespace {

// Each artifact the provider has not read, one at a time, each result recorded as it
// comes; the first failure ends the loop and sets the answer's status and code.
void ask_provider_for_each(Store& store, const std::vector<Artifact>& pending, const Config& config,
                           const std::atomic<bool>& stopping, spdlog::logger& log, json::object& answer) {
  ProviderConfig provider{config.minimax_url, config.minimax_key};
  std::size_t dropped = 0;
  for (const auto& artifact : pending) {
    // A stop between two artifacts is not an error: the status set by the local phase stays.
    if (stopping.load()) break;
    std::string detail;
    auto result = ask_provider(provider, artifact, stopping, &detail);
    if (!result) {
      auto code = error_code(result.error());
      log.warn("MiniMax recognition of {} failed ({}): {}", artifact.ref, code, detail);
      answer["status"] = "error";
      answer["error_code"] = code;
      break;
    }
    dropped += result->dropped_facts;
    // Recorded per artifact, so what was read before a later failure is kept.
    if (auto stored = store.record_findings(result->findings, {}, {artifact.ref}); !stored) {
      log.error("recognition not recorded: {}", stored.error());
      answer["status"] = "error";
      answer["error_code"] = "storage";
      break;
    }
  }
  if (dropped) log.info("MiniMax recognition: dropped {} findings whose quote is not in the message", dropped);
  // Reached from each way out of the loop, so the count also covers a run cut short.
  answer["dropped"] = dropped;
}

}  // namespace

std::string recognition_pass(Store& store, Recognizer& recognizer, const Config& config,
                             const std::atomic<bool>& stopping, spdlog::logger& log) {
  json::object answer;
  auto batch = store.recognition_batch();
  recognizer.set_owner(batch.owner);
  auto local = recognizer.recognize(batch.all);
  auto recorded = store.record_findings(local, batch.pending_local, {});
  if (!recorded) {
    log.error("recognition not recorded: {}", recorded.error());
    answer["status"] = "error";
    answer["error_code"] = "storage";
    answer["error"] = recorded.error();
    return json::serialize(answer);
  }
  store.prepare_briefing();
  log.info("local recognition: {} new artifacts, {} records added or extended", batch.pending_local.size(), *recorded);
  answer["status"] = "ok";
  answer["error_code"] = "";
  answer["recognized"] = batch.pending_local.size();
  answer["mode"] = config.minimax_key.empty() ? "local" : "local+minimax";
  if (!config.minimax_key.empty()) ask_provider_for_each(store, batch.pending_remote, config, stopping, log, answer);
  return json::serialize(answer);
}

}  // namespace qz
