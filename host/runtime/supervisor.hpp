#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "runtime/runtime_paths.hpp"
#include "runtime/runtime_port.hpp"

namespace boost::asio {
class io_context;
}

namespace orvex::runtime {

using Outcome = std::expected<void, std::string>;
using Done = std::function<void(Outcome)>;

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

  // The exit stop's part (UI thread, no lock): marks the supervisor as stopping and sends
  // SIGTERM to the current runtime; answers the pid signalled, or 0.
  std::uint32_t sigterm_on_exit();
  void clear_pid_and_port();

  const RuntimePaths& paths() const { return paths_; }
  // 60 s; tests shorten it.
  std::chrono::milliseconds health_timeout{60'000};

  struct Impl;

 private:
  Supervisor(RuntimePaths paths, std::shared_ptr<RuntimePort> port, boost::asio::io_context& io);

  RuntimePaths paths_;
  std::shared_ptr<RuntimePort> port_;
  std::atomic<std::uint32_t> pid_{0};
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<bool> stopping_{false};
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvex::runtime
