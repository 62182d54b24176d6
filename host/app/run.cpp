#include "app/run.hpp"

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <vector>

#include "app/app_state.hpp"
#include "app/command_table.hpp"
#include "app/dispatcher.hpp"
#include "app/exit_stop.hpp"
#include "app/options.hpp"
#include "app/setup.hpp"
#include "async/worker_pool.hpp"
#include "shell/shell.hpp"

namespace orvex {
namespace {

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
  std::vector<std::string_view> arguments(argv + 1, argv + argc);
  const LaunchOptions options = parse_launch_options(arguments);

  WorkerPool pool(std::max(2u, std::thread::hardware_concurrency()));
  auto shell = shell::make_gtk_shell({options.automation, dev_server_url()});
  AppState state;
  state.shell = shell.get();
  state.pool = &pool;
  const Dispatcher dispatcher(state, command_table());

  shell::ShellEvents events;
  events.on_ready = [&] { return set_up(state, options); };
  events.on_reopen = [&] { show_main(state); };
  events.on_exit = [&] { exit_stop(state); };
  events.on_invoke = [&](std::string_view message, shell::Reply reply) {
    dispatcher.dispatch(message, std::move(reply));
  };
  const int status = shell->run(std::move(events));
  pool.stop();
  return status;
}

}  // namespace orvex
