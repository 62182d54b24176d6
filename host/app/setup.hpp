#pragma once
#include "app/options.hpp"

namespace orvex {

struct AppState;

// The one-time set-up, on the UI thread once the event loop is ready: logging, the main
// window, the runtime's supervisor and its auto-start (in the background), the status icon.
// Answers false on a fatal failure (the application then ends).
bool set_up(AppState& state, const LaunchOptions& options);

// The start-up work the first screen does not wait for, on the UI thread once the page has
// shown its first screen: the stale staging secret and the login item.
void finish_start_up(AppState& state);

// Resolves the runtime paths; on success creates the supervisor and starts its auto-start
// (with the stored AI key, keyless without one); on failure logs and carries on without a
// supervisor. Part of set_up.
void start_runtime_supervisor(AppState& state);

// The exit stop, on the UI thread: the supervisor ends the runtime (its first call only).
void stop_runtime_on_exit(AppState& state);

// Brings the main window to the user (callable from any thread).
void show_main(AppState& state);

}  // namespace orvex
