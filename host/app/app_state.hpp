#pragma once
#include <memory>

#include "runtime/runtime_port.hpp"

namespace orvex {

class WorkerPool;
namespace shell {
class Shell;
}

// The values every command handler can reach (the application's managed state).
struct AppState {
  shell::Shell* shell = nullptr;
  WorkerPool* pool = nullptr;
  // Registered by the first set-up step that touches the runtime; present before any
  // command can be dispatched.
  std::shared_ptr<RuntimePort> runtime_port;
};

}  // namespace orvex
