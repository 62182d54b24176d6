#include "app/exit_stop.hpp"

#include <signal.h>

#include <chrono>
#include <thread>

#include "app/startup_hooks.hpp"

namespace orvex {

std::atomic<bool> SHUTTING_DOWN{false};

bool exit_stop(AppState& state) {
  if (SHUTTING_DOWN.exchange(true, std::memory_order_acq_rel)) return false;
  const int pid = hooks::sigterm_on_exit(state);
  if (pid != 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    if (::kill(pid, 0) == 0) ::kill(pid, SIGKILL);
  }
  hooks::clear_runtime_pid_and_port(state);
  return true;
}

}  // namespace orvex
