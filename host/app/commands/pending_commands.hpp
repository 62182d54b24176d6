#pragma once
#include "app/command_table.hpp"

// Commands whose behaviour arrives with its subsystem (sign-in). Their arguments are
// already decoded exactly; they answer "not available yet".
namespace orvex::commands {

CommandResult auth_begin(const boost::json::object& args, AppState& state);

}  // namespace orvex::commands
