#pragma once

namespace qz {

// The whole program: reads its environment, serves the HTTP API on the loopback
// address, replays the log, and returns the process exit status.
int run();

}  // namespace qz
