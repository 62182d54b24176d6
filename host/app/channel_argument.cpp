/*
 * Turns a decoded channel argument into the page channel it refers to. The lookups throw on a
 * missing member, so decode_arguments must have accepted the arguments first.
 */
#include "app/channel_argument.hpp"

#include <boost/json.hpp>

#include "app/app_state.hpp"
#include "app/command_table.hpp"
#include "shell/shell.hpp"

namespace orvex {

shell::PageChannel channel_argument(const boost::json::object& args, std::string_view name, AppState& state) {
  const auto id = channel_id(args.at(name).get_object().at("__orvexChannel"));
  // Without a shell the caller gets a default-constructed channel, not an error.
  if (!state.shell || !id) return {};
  return state.shell->channel(*id);
}

}  // namespace orvex
