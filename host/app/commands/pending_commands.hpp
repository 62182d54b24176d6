#pragma once
#include "app/command_table.hpp"

// Commands whose behaviour arrives with its subsystem (sign-in, secret store, credentialed
// fetch). Their arguments are already decoded exactly; they answer "not available yet".
namespace orvex::commands {

CommandResult auth_begin(const boost::json::object& args, AppState& state);
CommandResult secret_set(const boost::json::object& args, AppState& state);
CommandResult secret_status(const boost::json::object& args, AppState& state);
CommandResult secret_delete(const boost::json::object& args, AppState& state);
CommandResult platform_fetch(const boost::json::object& args, AppState& state);

}  // namespace orvex::commands
