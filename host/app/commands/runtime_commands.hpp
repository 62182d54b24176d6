#pragma once
#include "app/command_table.hpp"

// The runtime commands. Without a supervisor (none is created until the runtime paths
// resolve) every one answers the supervisor-unavailable text; start and reconfigure check
// the key's secret name first.
namespace orvex::commands {

inline constexpr std::string_view k_supervisor_unavailable =
    "not_ready: qz-runtime supervisor unavailable (startup path resolution failed — see app log)";

CommandResult runtime_start(const boost::json::object& args, AppState& state);
CommandResult runtime_reconfigure(const boost::json::object& args, AppState& state);
CommandResult runtime_stop(const boost::json::object& args, AppState& state);
CommandResult runtime_base_url(const boost::json::object& args, AppState& state);

}  // namespace orvex::commands
