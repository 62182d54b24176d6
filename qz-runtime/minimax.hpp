#pragma once
// Deep recognition through MiniMax's chat-completions API.
#include <atomic>
#include <expected>
#include <string>

#include "findings.hpp"

namespace qz {

struct ProviderConfig {
  std::string url;  // chat-completions endpoint
  std::string key;  // never logged, never part of an error text
};

enum class ProviderFailure {
  unreachable,   // no answer at all: "unavailable-offline"
  unauthorized,  // 401 or 403
  rejected,      // any other non-success status
  bad_answer,    // an answer that is not the JSON asked for
};

std::string error_code(ProviderFailure failure);

struct ProviderResult {
  Findings findings;
  std::size_t dropped_facts = 0;  // quotes that are not in the artifact
};

// Asks for the structures found in one artifact. Keeps only facts and commitments
// whose quote appears verbatim in the artifact. `stop` aborts a transfer in flight.
std::expected<ProviderResult, ProviderFailure> ask_provider(const ProviderConfig& config, const Artifact& artifact,
                                                            const std::atomic<bool>& stop, std::string* detail);

// Turns the model's reply text into findings (exposed for unit tests).
std::expected<ProviderResult, ProviderFailure> parse_provider_reply(const std::string& content,
                                                                    const Artifact& artifact);

}  // namespace qz
