#pragma once
#include <functional>

namespace orvex::shell {

// Runs `task` on the UI thread's event loop, in posting order. Callable from any thread.
void post_to_main(std::function<void()> task);

}  // namespace orvex::shell
