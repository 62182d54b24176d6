#include "app/setup.hpp"

#include <spdlog/spdlog.h>

#include "app/app_state.hpp"
#include "app/exit_stop.hpp"
#include "app/login_item.hpp"
#include "app/paths.hpp"
#include "app/startup_hooks.hpp"
#include "log/logging.hpp"
#include "orvex/deployment.hpp"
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
  }
}

}  // namespace

void show_main(AppState& state) {
  if (state.shell) state.shell->show_main();
}

bool set_up(AppState& state, const LaunchOptions& options) {
  set_up_logging();
  auto logger = log::get("startup");
  if (deployment::flavour == "demo") {
    logger->info("demo build: cloud account service, AI providers and Gmail are local stand-ins at {}",
                 deployment::cloud_host);
  }

  hooks::clear_stale_probe_secret(state);
  state.runtime_port = std::make_shared<RuntimePort>();
  // Only this app may talk to its runtime: a key of this launch's own, sent with every
  // request to the runtime's port, never shown or logged.
  state.runtime_port->access_key = text::random_token();
  hooks::start_runtime_supervisor(state);
  set_up_login_item();

  shell::StatusIconSpec icon;
  icon.tooltip = std::string(deployment::product_name);
  icon.menu = {{"show", "Show"}, {"quit", "Quit"}};
  icon.on_menu = [&state](std::string_view id) {
    if (id == "show") {
      show_main(state);
    } else if (id == "quit") {
      exit_stop(state);
      state.shell->quit();
    }
  };
  icon.on_activate = [&state] { show_main(state); };
  if (auto created = state.shell->create_status_icon(std::move(icon)); !created) {
    logger->error("start-up failed: {}", created.error());
    return false;
  }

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
  return true;
}

}  // namespace orvex
