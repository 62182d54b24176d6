#pragma once
#include <expected>
#include <optional>
#include <string>

#include "app/command_table.hpp"
#include "result.hpp"
#include "runtime/runtime_key.hpp"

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
Result<std::string> runtime_base_url(const boost::json::object& args, AppState& state);

// The runtime key named by `credential` (none, or the "ai" secret's token with the
// provider it was saved for; any other name is refused), or the secret store's error. The
// keychain read never holds the calling thread: `done` runs on the worker pool once the
// keychain has answered, or at once on the caller's thread when nothing needs reading. The
// auto-start and the commands above share it.
using KeyDone = std::function<void(Result<std::optional<runtime::RuntimeKey>>)>;
void read_runtime_key(AppState& state, std::optional<std::string> credential, KeyDone done);

}  // namespace orvex::commands
