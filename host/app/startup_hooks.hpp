#pragma once

namespace orvex {
struct AppState;
}

// What start-up and exit call into the subsystems that arrive later (secret store, runtime
// supervisor). Each hook is the one place its subsystem is wired in.
namespace orvex::hooks {

// Set-up step 2: a background deletion of the stale "ai_probe" staging secret.
void clear_stale_probe_secret(AppState& state);

// Set-up step 4: resolve the runtime paths; on success create the supervisor and start
// its auto-start task; on failure log and carry on without a supervisor.
void start_runtime_supervisor(AppState& state);

// Exit stop: the supervisor stops the runtime (SIGTERM, grace period, SIGKILL) and clears
// its port and pid.
void stop_runtime_on_exit(AppState& state);

}  // namespace orvex::hooks
