#pragma once
#include <memory>

#include "runtime/runtime_port.hpp"

namespace orvex {

class WorkerPool;
class Permissions;
namespace shell {
class Shell;
}
namespace facilities {
class SqlDatabases;
}

// The values every command handler can reach (the application's managed state).
struct AppState {
  shell::Shell* shell = nullptr;
  WorkerPool* pool = nullptr;
  const Permissions* permissions = nullptr;
  std::shared_ptr<facilities::SqlDatabases> sql;  // the page's databases
  // Registered by the first set-up step that touches the runtime; present before any
  // command can be dispatched.
  std::shared_ptr<RuntimePort> runtime_port;
};

}  // namespace orvex
