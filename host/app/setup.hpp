#pragma once
#include "app/options.hpp"

namespace orvex {

struct AppState;

// The one-time set-up, on the UI thread once the event loop is ready: logging, the stale
// staging secret, the runtime, the login item, the status icon and the main window.
// Answers false on a fatal failure (the application then ends).
bool set_up(AppState& state, const LaunchOptions& options);

// Brings the main window to the user (callable from any thread).
void show_main(AppState& state);

}  // namespace orvex
