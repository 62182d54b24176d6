#include "app/setup.hpp"

#include <spdlog/spdlog.h>

#include "app/app_state.hpp"
#include "app/commands/runtime_commands.hpp"
#include "app/login_item.hpp"
#include "app/private_profile.hpp"
#include "async/worker_pool.hpp"
#include "log/logging.hpp"
#include "orvex/deployment.hpp"
#include "result.hpp"
#include "runtime/runtime_paths.hpp"
#include "runtime/supervisor.hpp"
#include "secrets/secret_store.hpp"
#include "shell/paths.hpp"
#include "shell/shell.hpp"
#include "text/random_token.hpp"

namespace orvex {
namespace {

void set_up_logging() {
  log::Options options;
  if (auto dir = paths::app_log_dir()) options.file = *dir / (std::string(deployment::product_name) + ".log");
  log::setup(options);
}

// The login item starts the installed application hidden at login. A build run from
// anywhere else leaves the user's login items alone.
void set_up_login_item() {
  auto logger = log::get("startup");
  auto exe = paths::current_exe();
  if (!exe) {
    logger->info("skipping autostart: could not resolve current_exe ({})", exe.error());
    return;
  }
  const std::filesystem::path prefix(std::string(deployment::install_prefix));
  if (!login_item::runs_from_install(*exe, prefix)) {
    logger->info("skipping autostart: not running from {} (path: {})", prefix.string(), exe->string());
    return;
  }
  auto dir = paths::autostart_dir();
  if (!dir) {
    logger->warn("failed to enable autostart: {}", dir.error());
    return;
  }
  auto entry = *dir / (std::string(deployment::app_id) + ".desktop");
  if (auto enabled = login_item::keep_current(entry, *exe); !enabled) {
    logger->warn("failed to enable autostart: {}", enabled.error());
    return;
  }
  logger->info("autostart entry checked: {}", entry.string());
}

}  // namespace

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
      log::get("supervisor")
          ->warn("qz-runtime auto-start: could not read 'ai' credential ({}); booting keyless", key.error());
      key = std::nullopt;
    }
    const std::string label = *key ? "live" : "keyless";
    runtime->reconfigure(std::move(*key), [label](Result<void> outcome) {
      if (outcome) {
        log::get("supervisor")->info("qz-runtime auto-started ({})", label);
      } else {
        log::get("supervisor")
            ->warn("qz-runtime {} auto-start failed: {} (keyless fallback attempted)", label, outcome.error());
      }
    });
  });
}

void stop_runtime_on_exit(AppState& state) {
  if (state.runtime) state.runtime->stop_on_exit();
}

void show_main(AppState& state) {
  if (state.shell) state.shell->show_main();
}

bool set_up(AppState& state, const LaunchOptions& options) {
  const auto not_private = keep_profile_private();
  set_up_logging();
  auto logger = log::get("startup");
  for (const auto& failure : not_private) logger->warn("profile left readable: {}", failure);
  if (deployment::flavour == "demo") {
    logger->info("demo build: cloud account service, AI providers and Gmail are local stand-ins at {}",
                 deployment::cloud_host);
  }

  // The window first: WebKit starts its processes and loads the page while the rest of the
  // set-up runs. The page's first call reaches the host only once this function has returned.
  shell::WindowSpec window;
  window.label = "main";
  window.title = std::string(deployment::product_name);
  window.width = 1200;
  window.height = 820;
  window.min_width = 940;
  window.min_height = 600;
  window.visible = !options.hidden;
  if (auto created = state.shell->create_main_window(window); !created) {
    logger->error("start-up failed: {}", created.error());
    return false;
  }

  state.runtime_port = std::make_shared<RuntimePort>();
  // Only this app may talk to its runtime: a key of this launch's own, sent with every
  // request to the runtime's port, never shown or logged.
  state.runtime_port->access_key = text::random_token();
  // The runtime starts in the background now, while WebKit starts: it is ready in a few
  // hundred milliseconds, before the page mounts, so a workspace shown at launch reads its
  // view instead of "starting" (the workspace does not poll). Until then the page's runtime
  // commands answer "not started".
  start_runtime_supervisor(state);

  shell::StatusIconSpec icon;
  icon.tooltip = std::string(deployment::product_name);
  icon.menu = {{"show", "Show"}, {"quit", "Quit"}};
  icon.on_menu = [&state](std::string_view id) {
    if (id == "show") {
      show_main(state);
    } else if (id == "quit") {
      stop_runtime_on_exit(state);
      state.shell->quit();
    }
  };
  icon.on_activate = [&state] { show_main(state); };
  if (auto created = state.shell->create_status_icon(std::move(icon)); !created) {
    logger->error("start-up failed: {}", created.error());
    return false;
  }
  return true;
}

void finish_start_up(AppState& state) {
  // A background deletion of the stale "ai_probe" staging secret.
  if (state.secrets) secrets::clear_stale_probe_secret(*state.secrets);
  set_up_login_item();
}

}  // namespace orvex
