/*
 * Works out the per-user directories, the program's own path and its resource directory. The
 * directory functions join a suffix to what base_dir() picks from the environment, and
 * resource_dir() starts from current_exe(). Failures come back as the error text in the Result.
 */
#include "shell/paths.hpp"

#include <cstdlib>
#include <system_error>

#include "orvex/deployment.hpp"
#include "result.hpp"

namespace orvex::paths {
namespace fs = std::filesystem;
namespace {

// An XDG base directory: the variable when it holds an absolute path, else $HOME + fallback.
Result<fs::path> base_dir(const char* variable, const char* home_fallback) {
  // A relative value is ignored, as if the variable were unset. With XDG_DATA_HOME=data and
  // HOME=/home/u, the answer is /home/u/.local/share.
  if (const char* value = std::getenv(variable); value && *value && fs::path(value).is_absolute()) {
    return fs::path(value);
  }
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::unexpected(std::string("neither $") + variable + " nor $HOME is set");
  return fs::path(home) / home_fallback;
}

fs::path app_id() { return fs::path(std::string(deployment::app_id)); }

}  // namespace

Result<fs::path> app_data_dir() {
  auto base = base_dir("XDG_DATA_HOME", ".local/share");
  if (!base) return base;
  return *base / app_id();
}

Result<fs::path> app_config_dir() {
  auto base = base_dir("XDG_CONFIG_HOME", ".config");
  if (!base) return base;
  return *base / app_id();
}

Result<fs::path> app_log_dir() {
  auto base = base_dir("XDG_STATE_HOME", ".local/state");
  if (!base) return base;
  return *base / app_id() / "logs";
}

Result<fs::path> autostart_dir() {
  auto base = base_dir("XDG_CONFIG_HOME", ".config");
  if (!base) return base;
  return *base / "autostart";
}

Result<fs::path> current_exe() {
  std::error_code error;
  fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(error.message());
  return exe;
}

Result<fs::path> resource_dir() {
  auto exe = current_exe();
  if (!exe) return std::unexpected(exe.error());
  fs::path beside = exe->parent_path() / "resources";
  std::error_code error;
  // The error_code overload keeps a failed check from throwing; it simply counts as "no such
  // directory". For /opt/x/bin/app the fallback is then /opt/x/share/orvex, returned without
  // checking that it exists.
  if (fs::is_directory(beside, error)) return beside;
  return exe->parent_path().parent_path() / "share" / "orvex";
}

}  // namespace orvex::paths
