#pragma once

namespace orvex {

// The program's entry point: assembles the shell, runs the event loop, and answers the
// process's exit status when the application ends.
int run(int argc, char** argv);

}  // namespace orvex
