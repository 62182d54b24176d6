#pragma once
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "result.hpp"
#include "runtime/runtime_key.hpp"
#include "runtime/runtime_paths.hpp"
#include "runtime/runtime_port.hpp"

namespace boost::asio {
class io_context;
}

namespace orvex::runtime {

class ChildProcess;

using Done = std::function<void(Result<void>)>;

// How the supervisor launches and waits: the product's values unless a caller (a test, a
// benchmark) asks for others.
struct SupervisorOptions {
  // How long a launched runtime has to answer its health check.
  std::chrono::milliseconds health_timeout{60'000};
  // The only variables of the host's environment the runtime inherits; everything else it
  // is given, the supervisor sets. Switches in the user's environment never reach it.
  // ORVEX_EXTRA_CA_FILE: a local https stand-in's authority, which the runtime, like the
  // host, trusts for loopback hosts alone.
  // clang-format off
  std::vector<std::string> inherited_env{"HOME",   "LANG",         "LANGUAGE",      "LC_ALL",      "LC_CTYPE",
                                         "LC_MESSAGES", "TZ",      "TMPDIR",        "ASAN_OPTIONS", "UBSAN_OPTIONS",
                                         "LSAN_OPTIONS", "ORVEX_EXTRA_CA_FILE"};
  // clang-format on
};

// The supervisor of the one local runtime (RuntimeState): launches it, watches it, replaces
// and stops it. start, reconfigure and stop queue first-come-first-served behind one
// asynchronous lock around the running slot; their waits (health probes, stopping a child)
// never block a thread. `done` is called on a worker thread.
class Supervisor : public std::enable_shared_from_this<Supervisor> {
 public:
  using Options = SupervisorOptions;
  static std::shared_ptr<Supervisor> create(RuntimePaths paths, std::shared_ptr<RuntimePort> port,
                                            boost::asio::io_context& io, Options options = {});
  ~Supervisor();

  void start(std::optional<RuntimeKey> key, Done done);
  // Teardown, launch with the key; after a failed launch one keyless launch whose result is
  // discarded. Answers the first launch's result.
  void reconfigure(std::optional<RuntimeKey> key, Done done);
  void stop(Done done);

  std::uint16_t port() const { return port_->port.load(); }
  std::uint32_t pid() const { return pid_.load(); }
  std::uint64_t generation() const { return generation_.load(); }

  // The exit stop (UI thread, blocking for at most the grace period, no lock), on its first
  // call only (an exit can be requested and then happen): marks the supervisor as stopping so
  // no launch survives it, sends SIGTERM to the current runtime, kills it if it is still there
  // after 800 ms, and clears port and pid. Signals go through the child's pidfd, so a recycled
  // pid is never hit. Answers whether this call was the one that acted.
  bool stop_on_exit();
  const RuntimePaths& paths() const { return paths_; }

 private:
  struct Impl;
  Supervisor(RuntimePaths paths, std::shared_ptr<RuntimePort> port, boost::asio::io_context& io, Options options);
  void set_exit_target(const ChildProcess& child);
  void clear_exit_target(pid_t pid);

  RuntimePaths paths_;
  Options options_;
  std::shared_ptr<RuntimePort> port_;
  std::atomic<std::uint32_t> pid_{0};
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<bool> stopping_{false};
  // The live child for the exit stop: its pid and a pidfd of our own (-1 when none).
  std::mutex exit_target_mutex_;
  std::uint32_t exit_target_pid_ = 0;
  int exit_target_pidfd_ = -1;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvex::runtime
