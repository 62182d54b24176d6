#pragma once
#include <atomic>
#include <functional>

namespace orvex {

struct AppState;

// Set by the first exit event and never cleared: the exit stop runs once.
extern std::atomic<bool> SHUTTING_DOWN;

// The exit stop: on the first call only, has the supervisor stop the runtime (SIGTERM, the
// grace period, SIGKILL if it is still alive). Runs on the UI thread.
// Answers whether this call was the one that acted.
bool exit_stop(AppState& state);

}  // namespace orvex
