#pragma once
// One recognition pass, as POST /api/recognize runs it: local recognition of what is
// attached, then, with a provider key, each artifact the provider has not read yet,
// every result recorded in the store as it comes.
#include <spdlog/logger.h>

#include <atomic>
#include <string>

#include "config.hpp"
#include "recognizer.hpp"
#include "store.hpp"

namespace qz {

// Answers the JSON text of {"status", "error_code", ...}. Stops asking the provider
// once `stopping` is set.
std::string recognition_pass(Store& store, Recognizer& recognizer, const Config& config,
                             const std::atomic<bool>& stopping, spdlog::logger& log);

}  // namespace qz
