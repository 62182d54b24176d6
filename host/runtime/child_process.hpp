#pragma once
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvex::runtime {

struct SpawnSpec {
  std::filesystem::path program;
  std::vector<std::pair<std::string, std::string>> extra_env;  // set over the host's own environment
  std::filesystem::path working_dir;
};

// A child process this host started and still owns: standard input and output on the null
// device, standard error on a pipe, every other descriptor closed. Its exit can be
// awaited through a pidfd, so nothing polls and no foreign pid is ever reaped.
class ChildProcess {
 public:
  static std::expected<ChildProcess, std::string> spawn(const SpawnSpec& spec);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();  // a child still running is killed and reaped: nothing is left behind

  pid_t pid() const { return pid_; }
  bool reaped() const { return status_.has_value(); }
  // Readable once the child has exited (-1 when the kernel has no pidfds).
  int pidfd() const { return pidfd_; }
  // The read end of the child's standard error; the caller owns it afterwards.
  int take_stderr();

  // Reaps the child if it has exited, without waiting; answers its exit status text
  // ("exit status: 1", "signal: 9 (KILL)") once reaped.
  std::optional<std::string> try_reap();
  // Waits for the child and reaps it.
  std::string reap_blocking();
  // Sends a signal unless the child was already reaped. Failures are ignored.
  void signal(int signal_number) const;

 private:
  ChildProcess(pid_t pid, int pidfd, int stderr_fd) : pid_(pid), pidfd_(pidfd), stderr_fd_(stderr_fd) {}
  static std::string describe_status(int status);

  pid_t pid_ = 0;
  int pidfd_ = -1;
  int stderr_fd_ = -1;
  std::optional<std::string> status_;
};

}  // namespace orvex::runtime
