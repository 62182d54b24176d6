/*
 * Forwards the four SQL commands to the facility's operations through one helper. The helper
 * copies what the operation needs into a task, posts it to the SQL pool and turns the outcome, or
 * an exception, into the command's answer. The commands differ in the operation and in the name
 * used for logs and errors.
 */
#include "app/commands/sql_commands.hpp"

#include <spdlog/spdlog.h>
#include <boost/json.hpp>

#include "app/app_state.hpp"
#include "async/worker_pool.hpp"
#include "facilities/sql/sql_databases.hpp"
#include "facilities/sql/sql_facility.hpp"
#include "log/logging.hpp"
#include "text/quote.hpp"

namespace orvex::commands {
namespace json = boost::json;
namespace {

// Runs `operation` on the SQL lane with its own copy of the arguments; answers through
// `done`. What it throws is answered as the dispatcher answers a throwing command.
void on_sql_lane(std::string_view command, const json::object& args, AppState& state, CommandDone done,
                 facilities::SqlOperation operation) {
  // The task may outlive the caller's arguments, hence the copy. `command` stays a view, which
  // holds because the callers below pass string literals; a name built at run time would dangle.
  auto run = [command, args = json::object(args), sql = state.sql, operation, done = std::move(done)] {
    if (!sql) return done(std::unexpected("sql: the facility is not available"));
    try {
      done(operation(*sql, args));
    } catch (const std::exception& error) {
      // The exception's text goes to the log; the page learns just the command's name.
      log::get("commands")->error("command {} failed unexpectedly: {}", command, error.what());
      done(std::unexpected("internal error in command " + text::quoted(command)));
    }
  };
  if (state.sql_pool) {
    state.sql_pool->post(std::move(run));
  } else {
    // Without a SQL pool the operation runs here, and `done` is called before this function
    // returns.
    run();
  }
}

}  // namespace

void sql_load(const json::object& args, AppState& state, CommandDone done) {
  on_sql_lane("plugin:sql|load", args, state, std::move(done), &facilities::sql_load);
}
void sql_execute(const json::object& args, AppState& state, CommandDone done) {
  on_sql_lane("plugin:sql|execute", args, state, std::move(done), &facilities::sql_execute);
}
void sql_select(const json::object& args, AppState& state, CommandDone done) {
  on_sql_lane("plugin:sql|select", args, state, std::move(done), &facilities::sql_select);
}
void sql_close(const json::object& args, AppState& state, CommandDone done) {
  on_sql_lane("plugin:sql|close", args, state, std::move(done), &facilities::sql_close);
}

}  // namespace orvex::commands
