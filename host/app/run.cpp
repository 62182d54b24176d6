#include "app/run.hpp"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <vector>

#include "app/app_state.hpp"
#include "app/command_table.hpp"
#include "app/dispatcher.hpp"
#include "app/options.hpp"
#include "app/permissions.hpp"
#include "app/setup.hpp"
#include "async/worker_pool.hpp"
#include "auth/token_client.hpp"
#include "facilities/sql/sql_databases.hpp"
#include "net/http_transfer.hpp"
#include "result.hpp"
#include "secrets/secret_store.hpp"
#include "shell/paths.hpp"
#include "shell/shell.hpp"

namespace orvex {
namespace {

constexpr std::size_t k_blocking_threads = 16;
constexpr std::size_t k_sign_in_threads = 2;
constexpr std::size_t k_sql_threads = 2;

// A debug build can show the front end from Vite's development server instead of the
// embedded copy: ORVEX_DEV_SERVER=1 make run.
std::optional<std::string> dev_server_url() {
#ifndef NDEBUG
  if (const char* wanted = std::getenv("ORVEX_DEV_SERVER"); wanted && std::string_view(wanted) == "1") {
    return "http://127.0.0.1:5173/";
  }
#endif
  return std::nullopt;
}

}  // namespace

int run(int argc, char** argv) {
  // Two malloc arenas for all threads, not one per thread: the pools' threads mostly wait,
  // and each arena of its own kept about 30 KiB of touched heap per thread (0.5 MiB in all).
  mallopt(M_ARENA_MAX, 2);
  std::vector<std::string_view> arguments(argv + 1, argv + argc);
  const LaunchOptions options = parse_launch_options(arguments);

  WorkerPool pool(std::max(2u, std::thread::hardware_concurrency()));
  // Transfers and database calls hold their thread for as long as they run (a streamed
  // answer can take minutes); they get threads of their own so they never stall the
  // supervisor, the listener or each other.
  WorkerPool blocking_pool(k_blocking_threads);
  // The page's database calls and the sign-in get lanes of their own: with every blocking
  // thread held by a stalled transfer, the state store still answers and a returning
  // browser is not kept waiting.
  WorkerPool sql_pool(k_sql_threads);
  WorkerPool sign_in_pool(k_sign_in_threads);
  AppState state;
  state.pool = &pool;
  state.blocking_pool = &blocking_pool;
  state.sql_pool = &sql_pool;
  state.sign_in_pool = &sign_in_pool;
  // The page's facilities: link opening (its page script is part of the bridge), direct
  // HTTP (allow-listed in the permission manifest), and SQL over the databases in the
  // per-user configuration directory, opened only when the page first loads one.
  state.permissions = &Permissions::embedded();
  if (auto config_dir = paths::app_config_dir()) {
    state.sql = std::make_shared<facilities::SqlDatabases>(*config_dir, facilities::registered_migrations());
  }
  // The keychain, and the host's own reads of it (the runtime key, the fetch's credential
  // and endpoint).
  state.secrets = secrets::SecretStore::create(secrets::make_system_keychain_client());
  state.read_credential = [store = state.secrets](std::string_view name) -> Result<std::optional<std::string>> {
    auto stored = store->read(name);
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return std::nullopt;
    return std::move((*stored)->credential_json);
  };
  state.read_endpoint = [store = state.secrets](std::string_view name) -> std::optional<std::string> {
    auto meta = store->meta(name);
    if (!meta || !*meta) return std::nullopt;
    for (const auto& [key, value] : **meta) {
      if (key == "endpoint") return value;
    }
    return std::nullopt;
  };
  auto shell = shell::make_gtk_shell({options.automation, dev_server_url()});
  state.shell = shell.get();
  const Dispatcher dispatcher(state, command_table(), *state.permissions);

  shell::ShellEvents events;
  events.on_ready = [&] { return set_up(state, options); };
  events.on_first_screen = [&] { finish_start_up(state); };
  events.on_reopen = [&] { show_main(state); };
  events.on_exit = [&] { stop_runtime_on_exit(state); };
  events.on_invoke = [&](std::string_view message, shell::Reply reply) {
    dispatcher.dispatch(message, std::move(reply));
  };
  const int status = shell->run(std::move(events));
  // Transfers still streaming and token exchanges in flight would otherwise hold up the exit.
  net::abort_transfers();
  auth::abort_token_exchanges();
  sign_in_pool.stop();
  blocking_pool.stop();
  sql_pool.stop();
  pool.stop();
  return status;
}

}  // namespace orvex
