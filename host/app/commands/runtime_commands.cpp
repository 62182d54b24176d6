#include "app/commands/runtime_commands.hpp"

#include <boost/json.hpp>

#include "app/app_state.hpp"
#include "runtime/runtime_key.hpp"
#include "runtime/supervisor.hpp"

namespace orvex::commands {
namespace {

std::optional<std::string_view> credential_name(const boost::json::object& args) {
  const boost::json::value* name = args.if_contains("credential");
  if (!name || name->is_null()) return std::nullopt;
  return std::string_view(name->get_string());
}

runtime::Done answering(CommandDone done) {
  return [done = std::move(done)](runtime::Outcome outcome) {
    if (outcome) done(std::string("null"));
    else done(std::unexpected(outcome.error()));
  };
}

template <typename Operation>
void with_key(const boost::json::object& args, AppState& state, CommandDone done, Operation operation) {
  auto key = runtime::resolve_key(credential_name(args), state.read_credential);
  if (!key) return done(std::unexpected(key.error()));
  if (!state.runtime) return done(std::unexpected(std::string(k_supervisor_unavailable)));
  operation(*state.runtime, std::move(*key), answering(std::move(done)));
}

}  // namespace

void runtime_start(const boost::json::object& args, AppState& state, CommandDone done) {
  with_key(args, state, std::move(done), [](runtime::Supervisor& supervisor, auto key, auto finish) {
    supervisor.start(std::move(key), std::move(finish));
  });
}

void runtime_reconfigure(const boost::json::object& args, AppState& state, CommandDone done) {
  with_key(args, state, std::move(done), [](runtime::Supervisor& supervisor, auto key, auto finish) {
    supervisor.reconfigure(std::move(key), std::move(finish));
  });
}

void runtime_stop(const boost::json::object&, AppState& state, CommandDone done) {
  if (!state.runtime) return done(std::unexpected(std::string(k_supervisor_unavailable)));
  state.runtime->stop(answering(std::move(done)));
}

CommandResult runtime_base_url(const boost::json::object&, AppState& state) {
  if (!state.runtime) return std::unexpected(std::string(k_supervisor_unavailable));
  const auto port = state.runtime->port();
  if (port == 0) return std::unexpected(std::string(k_runtime_not_started));
  return boost::json::serialize(boost::json::string("http://127.0.0.1:" + std::to_string(port)));
}

}  // namespace orvex::commands
