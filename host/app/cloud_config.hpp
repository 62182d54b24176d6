#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace orvex {

// The cloud account service's base URL: the environment variable CLOUD_AUTH_URL when it is
// set and not empty, else the string member CLOUD_AUTH_URL of the configuration file
// "gate.config.json" in the resource directory, else none. Read afresh at every call; no
// failure is reported and nothing is logged (any failure means "this source gives none").
std::optional<std::string> resolve_cloud_auth_url();

// The same, with the configuration file given (for tests).
std::optional<std::string> resolve_cloud_auth_url(const std::optional<std::filesystem::path>& config_file);

}  // namespace orvex
