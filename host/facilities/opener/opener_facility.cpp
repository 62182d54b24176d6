/*
 * Opens a link for the page with the desktop's handler, once allowed_url has matched it against
 * the window's granted patterns.
 */
#include "facilities/opener/opener_facility.hpp"

#include <boost/json.hpp>

#include "app/app_state.hpp"
#include "app/permissions.hpp"
#include "facilities/http/allow_list.hpp"
#include "shell/shell.hpp"
#include "text/quote.hpp"

namespace orvex::facilities {

CommandResult open_url(const boost::json::object& args, AppState& state) {
  const std::string url(args.at("url").get_string());
  const auto patterns = state.permissions->url_scope("main", "plugin:opener|open_url");
  // No cloud origin is passed, so unlike a fetch, a link must match a pattern to be opened.
  auto target = allowed_url(url, patterns);
  if (!target) return std::unexpected("opener: not allowed to open " + text::quoted(url));
  auto opened = state.shell->open_uri(target->href());  // what was checked is what is opened
  if (!opened) return std::unexpected(opened.error());
  return "null";
}

}  // namespace orvex::facilities
