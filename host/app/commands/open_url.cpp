/*
 * Hands the facility a URL, the allowed patterns and a way to open it, so the facility makes the
 * decision and the shell does the opening.
 */
#include "app/commands/open_url.hpp"

#include <boost/json.hpp>

#include "app/app_state.hpp"
#include "app/permissions.hpp"
#include "facilities/opener/opener_facility.hpp"
#include "result.hpp"
#include "shell/shell.hpp"

namespace orvex::commands {

Result<std::string> open_url(const boost::json::object& args, AppState& state) {
  const std::string url(args.at("url").get_string());
  const auto patterns = state.permissions->url_scope("main", "plugin:opener|open_url");
  shell::Shell* shell = state.shell;
  // The lambda copies the shell pointer, not the shell, which must therefore outlive the callback.
  auto opened = facilities::open_url(url, patterns, [shell](const std::string& uri) { return shell->open_uri(uri); });
  if (!opened) return std::unexpected(opened.error());
  return "null";
}

}  // namespace orvex::commands
