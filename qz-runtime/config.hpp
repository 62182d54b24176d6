#pragma once
// The runtime's settings, all from its environment.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace qz {

struct Config {
  std::string bind = "127.0.0.1";         // Q7_BIND: a loopback address only
  std::uint16_t port = 0;                 // PORT
  std::filesystem::path state_dir = ".";  // Q7_STATE_DIR
  bool own_state_dir = false;             // Q7_STATE_DIR given: a folder kept private (0700, files 0600)
  std::string minimax_key;                // MINIMAX_API_KEY; empty = local recognition only
  std::string minimax_url;                // QZ_MINIMAX_URL, else the deployment's chat-completions URL
  std::string start_gate;                 // QZ_START_GATE: a path read once before the log is loaded
  int lifeline_fd = -1;                   // QZ_LIFELINE_FD: the app's lifeline; -1 = none
  std::string access_key;                 // QZ_ACCESS_KEY: every request must carry it; empty = none asked
  // A MINIMAX_API_KEY whose QZ_AI_PROVIDER is not "minimax" is refused (the key is dropped,
  // recognition stays local): this says why, for the log; empty when nothing was refused.
  std::string refused_key;
};

std::expected<Config, std::string> read_config();

}  // namespace qz
