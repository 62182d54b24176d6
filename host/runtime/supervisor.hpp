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
#include "runtime/runtime_paths.hpp"
#include "runtime/runtime_port.hpp"

namespace boost::asio {
class io_context;
}

namespace orvex::runtime {

class ChildProcess;

using Done = std::function<void(Result<void>)>;

// The supervisor of the one local runtime (RuntimeState): launches it, watches it, replaces
// and stops it. start, reconfigure and stop queue first-come-first-served behind one
// asynchronous lock around the running slot; their waits (health probes, stopping a child)
// never block a thread. `done` is called on a worker thread.
class Supervisor : public std::enable_shared_from_this<Supervisor> {
 public:
  static std::shared_ptr<Supervisor> create(RuntimePaths paths, std::shared_ptr<RuntimePort> port,
                                            boost::asio::io_context& io);
  ~Supervisor();

  void start(std::optional<std::string> key, Done done);
  // Teardown, launch with the key; after a failed launch one keyless launch whose result is
  // discarded. Answers the first launch's result.
  void reconfigure(std::optional<std::string> key, Done done);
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
  // The formatter leaves the allow-list below in its hand-made layout.
  // clang-format off

  const RuntimePaths& paths() const { return paths_; }
  // 60 s; tests shorten it.
  std::chrono::milliseconds health_timeout{60'000};
  // The only variables of the host's environment the runtime inherits; everything else it
  // is given, the supervisor sets. Switches in the user's environment never reach it.
  // ORVEX_EXTRA_CA_FILE: a local https stand-in's authority, which the runtime, like the
  // host, trusts for loopback hosts alone.
  std::vector<std::string> inherited_env{"HOME",   "LANG",         "LANGUAGE",      "LC_ALL",      "LC_CTYPE",
                                         "LC_MESSAGES", "TZ",      "TMPDIR",        "ASAN_OPTIONS", "UBSAN_OPTIONS",
                                         "LSAN_OPTIONS", "ORVEX_EXTRA_CA_FILE"};

  struct Impl;
  // clang-format on

 private:
  Supervisor(RuntimePaths paths, std::shared_ptr<RuntimePort> port, boost::asio::io_context& io);
  void set_exit_target(const ChildProcess& child);
  void clear_exit_target(pid_t pid);

  RuntimePaths paths_;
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
