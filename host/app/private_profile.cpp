/*
 * Gathers the data, configuration and state folders that can be resolved and tightens them in
 * turn, so one failure does not stop the rest. An unresolved folder is skipped without a line in
 * the answer.
 */
#include "app/private_profile.hpp"

#include "files/private_files.hpp"
#include "runtime/runtime_paths.hpp"
#include "shell/paths.hpp"

namespace orvex {

std::vector<std::string> keep_profile_private() {
  std::vector<std::filesystem::path> folders;
  if (auto dir = paths::app_data_dir()) folders.push_back(*dir);
  if (auto dir = paths::app_config_dir()) folders.push_back(*dir);
  // The parent covers the whole state folder, not just its logs.
  if (auto dir = paths::app_log_dir()) folders.push_back(dir->parent_path());  // $XDG_STATE_HOME/<app-id>
  // QZ_STATE_DIR may place the runtime's state outside the data folder.
  if (auto runtime = runtime::resolve_runtime_paths()) folders.push_back(runtime->state_dir);
  std::vector<std::string> failures;
  for (const auto& folder : folders) {
    if (auto tightened = files::tighten_tree(folder); !tightened) failures.push_back(tightened.error());
  }
  return failures;
}

}  // namespace orvex
