/*
 * Carries a page's HTTP request to the facility in a fixed order: the request is read, its URL is
 * checked against the granted scope, and only then does the transfer start. Any step's error ends
 * the command and becomes its answer.
 */
#include "app/commands/http_fetch.hpp"

#include <boost/json.hpp>

#include "app/app_state.hpp"
#include "app/channel_argument.hpp"
#include "app/permissions.hpp"
#include "facilities/http/http_facility.hpp"
#include "result.hpp"

namespace orvex::commands {

Result<std::string> http_fetch(const boost::json::object& args, AppState& state) {
  auto request = facilities::http_request_from(args.at("req").get_object());
  if (!request) return std::unexpected(request.error());
  const auto patterns = state.permissions->url_scope("main", "plugin:http|fetch");
  auto target = facilities::http_check_url(*request, patterns);
  if (!target) return std::unexpected(target.error());
  net::RuntimeAccess runtime;
  // Without a registered runtime port, runtime keeps its default value and the fetch still goes
  // ahead.
  if (state.runtime_port) runtime = {state.runtime_port->port.load(), state.runtime_port->access_key};
  shell::PageChannel channel = channel_argument(args, "onEvent", state);
  std::optional<double> rid;
  if (const boost::json::value* id = args.if_contains("rid"); id && id->is_number()) rid = id->to_number<double>();
  // The callback borrows the local channel by reference, so it is valid only until this function
  // returns.
  auto done = facilities::http_fetch(
      std::move(*request), *target, runtime, [&channel](std::string event) { return channel.send(std::move(event)); },
      rid);
  if (!done) return std::unexpected(done.error());
  return "null";
}

Result<std::string> http_fetch_cancel(const boost::json::object& args, AppState&) {
  // The number is read as a double, just as http_fetch reads it, so both sides hold the same rid.
  facilities::http_fetch_cancel(args.at("rid").to_number<double>());
  return "null";
}

}  // namespace orvex::commands
