/*
 * Stops the runtime once: the atomic exchange lets just the first caller through.
 */
#include "app/exit_stop.hpp"

#include "app/startup_hooks.hpp"

namespace orvex {

std::atomic<bool> SHUTTING_DOWN{false};

bool exit_stop(AppState& state) {
  if (SHUTTING_DOWN.exchange(true, std::memory_order_acq_rel)) return false;
  hooks::stop_runtime_on_exit(state);
  return true;
}

}  // namespace orvex
