#include "app/startup_hooks.hpp"

#include "app/app_state.hpp"

namespace orvex::hooks {

// The secret store is not wired in yet: there is nothing to clear.
void clear_stale_probe_secret(AppState&) {}

// The runtime supervisor is not wired in yet: runtime commands answer that it is unavailable.
void start_runtime_supervisor(AppState&) {}

int sigterm_on_exit(AppState&) { return 0; }

void clear_runtime_pid_and_port(AppState& state) {
  if (state.runtime_port) state.runtime_port->port.store(0);
}

}  // namespace orvex::hooks
