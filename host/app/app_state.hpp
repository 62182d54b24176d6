#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "runtime/runtime_key.hpp"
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
namespace runtime {
class Supervisor;
}
namespace secrets {
class SecretStore;
}

// The values every command handler can reach (the application's managed state).
struct AppState {
  shell::Shell* shell = nullptr;
  WorkerPool* pool = nullptr;           // asynchronous work: coroutines, timers, servers
  WorkerPool* blocking_pool = nullptr;  // work that holds its thread: transfers
  WorkerPool* sql_pool = nullptr;       // the page's database calls, a lane of their own
  WorkerPool* sign_in_pool = nullptr;   // the sign-in's token exchanges and session write
  const Permissions* permissions = nullptr;
  std::shared_ptr<facilities::SqlDatabases> sql;  // the page's databases
  // Registered by the first set-up step that touches the runtime; present before any
  // command can be dispatched.
  std::shared_ptr<RuntimePort> runtime_port;
  // The keychain: every credential of the system lives there and nowhere else.
  std::shared_ptr<secrets::SecretStore> secrets;
  // The runtime supervisor; absent when the runtime paths could not be resolved.
  std::shared_ptr<runtime::Supervisor> runtime;
  // Reads a stored secret's credential (JSON text) for the host's own use; none when not stored.
  runtime::CredentialReader read_credential = [](std::string_view) {
    return std::expected<std::optional<std::string>, std::string>(std::nullopt);
  };
  // Reads the "endpoint" of a stored secret's meta; none when absent or unreadable.
  std::function<std::optional<std::string>(std::string_view)> read_endpoint = [](std::string_view) {
    return std::optional<std::string>();
  };
};

}  // namespace orvex
