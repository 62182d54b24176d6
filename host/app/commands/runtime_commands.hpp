#pragma once
#include "app/command_table.hpp"

// The runtime commands. The key's secret name is checked first; then, without a supervisor
// (none is created when the runtime paths do not resolve), every one answers the
// supervisor-unavailable text.
namespace orvex::commands {

inline constexpr std::string_view k_supervisor_unavailable =
    "not_ready: qz-runtime supervisor unavailable (startup path resolution failed — see app log)";
inline constexpr std::string_view k_runtime_not_started = "not_ready: qz-runtime not started";

void runtime_start(const boost::json::object& args, AppState& state, CommandDone done);
void runtime_reconfigure(const boost::json::object& args, AppState& state, CommandDone done);
void runtime_stop(const boost::json::object& args, AppState& state, CommandDone done);
CommandResult runtime_base_url(const boost::json::object& args, AppState& state);

}  // namespace orvex::commands
