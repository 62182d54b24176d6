/*
 * Starts a child with posix_spawn and owns it through its pid, pidfd, stderr pipe and lifeline
 * until it is reaped. Both reaping methods record the exit text in status_; once that is set, the
 * object neither waits on nor signals the pid again, since the kernel may have given it to another
 * process. The destructor kills and reaps a child with no recorded status, then closes the
 * descriptors still held.
 */
#include "runtime/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "result.hpp"

namespace orvex::runtime {
namespace {

// Error 2 gives "No such file or directory (os error 2)".
std::string os_error(int error) {
  return std::string(strerrordesc_np(error) ? strerrordesc_np(error) : "unknown error") + " (os error " +
         std::to_string(error) + ")";
}

int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

void send_signal(int pidfd, int signal_number) {
  (void)::syscall(SYS_pidfd_send_signal, pidfd, signal_number, nullptr, 0);
}

Result<ChildProcess> ChildProcess::spawn(const SpawnSpec& spec) {
  std::vector<std::string> env_strings;
  for (const auto& [name, value] : spec.env) env_strings.push_back(name + "=" + value);
  std::vector<char*> envp;
  // The pointers lead into env_strings, so they are taken only once it is complete; a later
  // push_back could move the strings.
  for (auto& text : env_strings) envp.push_back(text.data());
  envp.push_back(nullptr);

  int pipe_fds[2];
  // Close-on-exec from creation keeps a child spawned meanwhile by another thread from inheriting
  // a pipe end and holding off end-of-file.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(os_error(errno));
  int lifeline[2] = {-1, -1};
  if (spec.lifeline_fd && ::pipe2(lifeline, O_CLOEXEC) != 0) {
    // The close calls may overwrite errno.
    const int error = errno;
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return std::unexpected(os_error(error));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // Actions run in the order added: stderr is in place before the lifeline's dup2, which may land
  // on the number pipe_fds[1] has.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  int keep_below = 3;
  if (spec.lifeline_fd) {
    // dup2 onto the wanted number clears close-on-exec (glibc does so even when the
    // numbers are equal).
    posix_spawn_file_actions_adddup2(&actions, lifeline[0], *spec.lifeline_fd);
    // A lifeline at 3 gives 4, so descriptors from 4 up are closed; without one, closing starts at
    // 3.
    keep_below = std::max(keep_below, *spec.lifeline_fd + 1);
  }
  // Nothing else of the host's (sockets, the display, other pipes) reaches the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, keep_below);
  posix_spawn_file_actions_addchdir_np(&actions, spec.working_dir.c_str());

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Blocked and ignored signals survive exec; without this reset, a SIGTERM blocked in the host
  // would stay blocked in the child.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD}) sigaddset(&defaults, signal_number);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const std::string program = spec.program.string();
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, envp.data());
  // The host drops the child's pipe ends whether or not the spawn worked; a stderr write end left
  // open here would keep its reader from seeing end-of-file.
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(pipe_fds[1]);
  if (lifeline[0] >= 0) ::close(lifeline[0]);
  if (error != 0) {
    ::close(pipe_fds[0]);
    if (lifeline[1] >= 0) ::close(lifeline[1]);
    return std::unexpected(os_error(error));
  }
  return ChildProcess(pid, open_pidfd(pid), pipe_fds[0], lifeline[1]);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_),
      pidfd_(other.pidfd_),
      stderr_fd_(other.stderr_fd_),
      lifeline_fd_(other.lifeline_fd_),
      status_(std::move(other.status_)) {
  // Pid 0 and descriptors of -1 leave the source's destructor nothing to kill, reap or close.
  other.pid_ = 0;
  other.pidfd_ = -1;
  other.stderr_fd_ = -1;
  other.lifeline_fd_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // Assigning over a running child kills it and waits for it, so this can block.
    this->~ChildProcess();
    new (this) ChildProcess(std::move(other));
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    reap_blocking();
  }
  if (pidfd_ >= 0) ::close(pidfd_);
  if (stderr_fd_ >= 0) ::close(stderr_fd_);
  if (lifeline_fd_ >= 0) ::close(lifeline_fd_);
}

int ChildProcess::take_stderr() {
  // A second call returns -1, and the destructor no longer closes the descriptor.
  int fd = stderr_fd_;
  stderr_fd_ = -1;
  return fd;
}

// On Linux a raw status of 256 reads "exit status: 1", and 139 (128 + 11) reads "signal: 11
// (SIGSEGV) (core dumped)".
std::string ChildProcess::describe_status(int status) {
  if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const char* name = sigabbrev_np(WTERMSIG(status));
    std::string text = "signal: " + std::to_string(WTERMSIG(status));
    if (name) text += std::string(" (SIG") + name + ")";
    if (WCOREDUMP(status)) text += " (core dumped)";
    return text;
  }
  return "unknown status " + std::to_string(status);
}

std::optional<std::string> ChildProcess::try_reap() {
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  int status = 0;
  // While the child runs, waitpid returns 0 and status_ stays empty. ECHILD is recorded as an
  // exit, so callers that loop until the child is reaped still finish.
  const pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done == pid_) status_ = describe_status(status);
  else if (done < 0 && errno == ECHILD) status_ = "unknown (already reaped)";
  return status_;
}

std::string ChildProcess::reap_blocking() {
  if (status_) return *status_;
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(pid_, &status, 0);
  } while (done < 0 && errno == EINTR);
  status_ = done == pid_ ? describe_status(status) : "unknown (already reaped)";
  return *status_;
}

void ChildProcess::signal(int signal_number) const {
  if (pid_ <= 0 || status_) return;
  if (pidfd_ >= 0) {
    send_signal(pidfd_, signal_number);
  } else {
    ::kill(pid_, signal_number);  // not reaped yet, so the pid is still this child's
  }
}

}  // namespace orvex::runtime
