#include "runtime/runtime_paths.hpp"

#include <cstdlib>
#include <optional>

#include "app/paths.hpp"

namespace orvex::runtime {
namespace {

// An environment variable counts only when it is set and not empty.
std::optional<std::filesystem::path> from_environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::filesystem::path(value);
}

// The runtime is a program, not data: installed, it lives in <prefix>/libexec/orvex while
// the resources stay in <prefix>/share/orvex. A build tree keeps it with the resources
// beside the host (bin/resources/qz-runtime).
std::expected<std::filesystem::path, std::string> runtime_program() {
  auto resources = paths::resource_dir();
  if (!resources) return resources;
  auto exe = paths::current_exe();
  if (!exe) return exe;
  if (resources->parent_path() == exe->parent_path()) return *resources / "qz-runtime";
  return exe->parent_path().parent_path() / "libexec" / "orvex" / "qz-runtime";
}

}  // namespace

std::expected<RuntimePaths, std::string> resolve_runtime_paths() {
  RuntimePaths paths;
  if (auto bin = from_environment("QZ_RUNTIME_BIN")) {
    paths.bin = *bin;
  } else if (auto program = runtime_program()) {
    paths.bin = *program;
  } else {
    return std::unexpected("resolve qz-runtime resource: " + program.error());
  }
  if (auto fixture = from_environment("QZ_FIXTURE")) {
    paths.fixture = *fixture;
  } else if (auto resources = paths::resource_dir()) {
    paths.fixture = *resources / "qz-fixture.jsonl";
  } else {
    return std::unexpected("resolve qz-fixture resource: " + resources.error());
  }
  if (auto work = from_environment("QZ_WORK_DIR")) {
    paths.work_dir = *work;
  } else if (auto data = paths::app_data_dir()) {
    paths.work_dir = *data;
  } else {
    return std::unexpected("app data dir: " + data.error());
  }
  paths.state_dir = from_environment("QZ_STATE_DIR").value_or(paths.work_dir / "qz");
  return paths;
}

std::string describe(const RuntimePaths& paths) {
  return "qz-runtime supervisor: bin=" + paths.bin.string() + " state_dir=" + paths.state_dir.string() +
         " work_dir=" + paths.work_dir.string();
}

}  // namespace orvex::runtime
