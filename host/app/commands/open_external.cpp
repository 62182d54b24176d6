/*
 * Opens a page-supplied address through the shell after one prefix check, shared by all callers of
 * open_external_url.
 */
#include "app/commands/open_external.hpp"

#include <boost/json.hpp>

#include "app/app_state.hpp"
#include "result.hpp"
#include "shell/shell.hpp"

namespace orvex {

Result<void> open_external_url(shell::Shell& shell, std::string_view url) {
  if (!url.starts_with("https://")) return std::unexpected("refused: only https URLs may be opened");
  return shell.open_uri(std::string(url));
}

namespace commands {

Result<std::string> open_external(const boost::json::object& args, AppState& state) {
  // The shell is dereferenced without a test, so it must be set before this command is dispatched.
  auto opened = open_external_url(*state.shell, args.at("url").get_string());
  if (!opened) return std::unexpected(opened.error());
  return "null";
}

}  // namespace commands
}  // namespace orvex
