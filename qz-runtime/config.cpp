/*
 * Reads the settings from environment variables into a Config and stops at the first one that
 * cannot be used. An unset variable and an empty one are treated alike: most settings then keep a
 * default or stay empty, while PORT is required. An AI key saved for another provider is not an
 * error; it is dropped and the reason kept in refused_key.
 */
#include "config.hpp"

#include <arpa/inet.h>
#include <cstdlib>

#include "lifeline.hpp"
#include "orvex/deployment.hpp"

namespace qz {

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

bool loopback(const std::string& address) {
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

}  // namespace

std::expected<Config, std::string> read_config() {
  Config config;
  if (auto bind = env("Q7_BIND"); !bind.empty()) config.bind = bind;
  if (!loopback(config.bind)) {
    return std::unexpected("refusing to bind \"" + config.bind + "\": Q7_BIND must be a loopback address");
  }
  auto port = env("PORT");
  if (port.empty()) return std::unexpected(std::string("PORT is not set"));
  char* end = nullptr;
  long value = std::strtol(port.c_str(), &end, 10);
  // The digit check turns away forms strtol would accept, such as " 80" and "+80". A number too
  // big for a long comes back as LONG_MAX and fails the range.
  if (!end || *end != '\0' || port.find_first_not_of("0123456789") != std::string::npos || value < 1 || value > 65535) {
    return std::unexpected("PORT must be a TCP port number from 1 to 65535, not \"" + port + "\"");
  }
  config.port = static_cast<std::uint16_t>(value);
  if (auto dir = env("Q7_STATE_DIR"); !dir.empty()) {
    config.state_dir = dir;
    config.own_state_dir = true;
  }
  config.minimax_key = env("MINIMAX_API_KEY");
  // The key comes with the provider it was saved for; another provider's key is never sent
  // to MiniMax.
  if (auto provider = env("QZ_AI_PROVIDER"); !config.minimax_key.empty() && provider != "minimax") {
    config.minimax_key.clear();
    config.refused_key = provider.empty() ? std::string("the AI key names no provider (QZ_AI_PROVIDER)")
                                          : "the AI key belongs to \"" + provider + "\", not \"minimax\"";
  }
  config.minimax_url = env("QZ_MINIMAX_URL");
  if (config.minimax_url.empty()) config.minimax_url = std::string(orvex::deployment::minimax_chat_url);
  config.start_gate = env("QZ_START_GATE");
  if (auto lifeline = env("QZ_LIFELINE_FD"); !lifeline.empty()) {
    auto fd = lifeline_descriptor(lifeline);
    // A descriptor that was named but cannot be used fails the whole read, instead of leaving the
    // runtime without a lifeline.
    if (!fd) return std::unexpected(fd.error());
    config.lifeline_fd = *fd;
  }
  config.access_key = env("QZ_ACCESS_KEY");
  return config;
}

}  // namespace qz
