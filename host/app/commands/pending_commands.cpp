/*
 * Answers auth_begin with a "not available yet" error, whatever the arguments or state.
 */
#include "app/commands/pending_commands.hpp"

#include <boost/json.hpp>

namespace orvex::commands {

CommandResult auth_begin(const boost::json::object&, AppState&) {
  return std::unexpected(not_available_yet("auth_begin"));
}

}  // namespace orvex::commands
