#include "app/startup_hooks.hpp"

#include <spdlog/spdlog.h>

#include "app/app_state.hpp"
#include "app/commands/runtime_commands.hpp"
#include "async/worker_pool.hpp"
#include "log/logging.hpp"
#include "runtime/runtime_paths.hpp"
#include "runtime/supervisor.hpp"
#include "secrets/secret_store.hpp"

namespace orvex::hooks {

void clear_stale_probe_secret(AppState& state) {
  if (state.secrets) secrets::clear_stale_probe_secret(*state.secrets);
}

void start_runtime_supervisor(AppState& state) {
  auto paths = runtime::resolve_runtime_paths();
  if (!paths) {
    log::get("startup")->error("qz-runtime supervisor init failed: {}", paths.error());
    return;
  }
  log::get("supervisor")->info("{}", runtime::describe(*paths));
  state.runtime = runtime::Supervisor::create(*paths, state.runtime_port, state.pool->context());

  // Auto-start: with the stored AI key when there is one, keyless otherwise. Only the log
  // hears how it went; the page learns the state through runtime_base_url. The key is read
  // without holding a worker while the keychain answers.
  commands::read_runtime_key(state, "ai", [runtime = state.runtime](auto key) {
    if (!key) {
      log::get("supervisor")->warn("qz-runtime auto-start: could not read 'ai' credential ({}); booting keyless",
                                   key.error());
      key = std::nullopt;
    }
    const std::string label = *key ? "live" : "keyless";
    runtime->reconfigure(std::move(*key), [label](runtime::Outcome outcome) {
      if (outcome) {
        log::get("supervisor")->info("qz-runtime auto-started ({})", label);
      } else {
        log::get("supervisor")->warn("qz-runtime {} auto-start failed: {} (keyless fallback attempted)", label,
                                     outcome.error());
      }
    });
  });
}

void stop_runtime_on_exit(AppState& state) {
  if (state.runtime) state.runtime->stop_on_exit();
}

}  // namespace orvex::hooks
