#pragma once
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "result.hpp"

namespace orvex::runtime {

struct SpawnSpec {
  std::filesystem::path program;
  // The child's whole environment: nothing of the host's is inherited unless listed here.
  std::vector<std::pair<std::string, std::string>> env;
  std::filesystem::path working_dir;
  // When set, the child gets the read end of a pipe at this descriptor number; the write
  // end stays with this object, so the child sees end-of-file once the host is gone,
  // however it ends.
  std::optional<int> lifeline_fd;
};

// Sends a signal to the process a pidfd refers to; failures (it has gone) are ignored.
void send_signal(int pidfd, int signal_number);

// A child process this host started and still owns: standard input and output on the null
// device, standard error on a pipe, every other descriptor closed but the lifeline. Its exit can be
// awaited through a pidfd, so nothing polls and no foreign pid is ever reaped.
class ChildProcess {
 public:
  static Result<ChildProcess> spawn(const SpawnSpec& spec);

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
  // Sends a signal unless the child was already reaped; through the pidfd when there is
  // one, so a recycled pid is never hit. Failures are ignored.
  void signal(int signal_number) const;

 private:
  ChildProcess(pid_t pid, int pidfd, int stderr_fd, int lifeline_fd)
      : pid_(pid), pidfd_(pidfd), stderr_fd_(stderr_fd), lifeline_fd_(lifeline_fd) {}
  static std::string describe_status(int status);

  pid_t pid_ = 0;
  int pidfd_ = -1;
  int stderr_fd_ = -1;
  int lifeline_fd_ = -1;  // the write end; never written, closed with this object
  std::optional<std::string> status_;
};

}  // namespace orvex::runtime
