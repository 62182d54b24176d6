#include "app/commands/pending_commands.hpp"

#include <boost/json.hpp>

namespace orvex::commands {

CommandResult auth_begin(const boost::json::object&, AppState&) {
  return std::unexpected(not_available_yet("auth_begin"));
}
CommandResult secret_set(const boost::json::object&, AppState&) {
  return std::unexpected(not_available_yet("secret_set"));
}
CommandResult secret_status(const boost::json::object&, AppState&) {
  return std::unexpected(not_available_yet("secret_status"));
}
CommandResult secret_delete(const boost::json::object&, AppState&) {
  return std::unexpected(not_available_yet("secret_delete"));
}
CommandResult platform_fetch(const boost::json::object&, AppState&) {
  return std::unexpected(not_available_yet("platform_fetch"));
}

}  // namespace orvex::commands
