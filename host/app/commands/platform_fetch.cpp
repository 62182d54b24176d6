/*
 * Runs one fetch for the page and returns when it has ended: the request is decoded before the
 * channel is made, and events then flow from the transfer into that channel.
 */
#include "app/commands/platform_fetch.hpp"

#include <boost/json.hpp>

#include "app/app_state.hpp"
#include "app/channel_argument.hpp"
#include "net/platform_fetch.hpp"

namespace orvex::commands {

CommandResult platform_fetch(const boost::json::object& args, AppState& state) {
  auto request = net::fetch_request_from(args.at("req").get_object());
  if (!request) return std::unexpected(request.error());
  shell::PageChannel channel = channel_argument(args, "onEvent", state);
  net::RuntimeAccess runtime;
  if (state.runtime_port) runtime = {state.runtime_port->port.load(), state.runtime_port->access_key};
  net::SecretAccess secrets{state.read_credential, state.read_endpoint};
  // A page that went away (reloaded, or the app is ending) ends the transfer feeding it.
  std::atomic<bool> page_gone{false};
  // The channel and the flag are locals captured by reference, so the transfer must be over when
  // this call returns.
  auto done = net::run_platform_fetch(
      *request, runtime, secrets,
      [&channel, &page_gone](std::string event) {
        // A failed send just raises the flag, which the transfer can read through the pointer
        // passed last.
        if (!channel.send(std::move(event))) page_gone.store(true);
      },
      &page_gone);
  if (!done) return std::unexpected(done.error());
  return "null";
}

}  // namespace orvex::commands
