/*
 * Hands the page's four SQL commands to SqlDatabases on the SQL pool. Each public function passes
 * its command's name and a small operation to on_sql_lane, which posts a task holding a copy of
 * the arguments. The task calls the operation and gives its result, or an error, to done, so no
 * SQL call answers by return value.
 */
#include "facilities/sql/sql_facility.hpp"

#include <boost/json.hpp>
#include <spdlog/spdlog.h>

#include "app/app_state.hpp"
#include "async/worker_pool.hpp"
#include "facilities/sql/sql_databases.hpp"
#include "log/logging.hpp"
#include "text/quote.hpp"

namespace orvex::facilities {
namespace json = boost::json;
namespace {

// A missing, null or non-array "values" counts as no values. The empty array is static because a
// reference is returned.
const json::array& values_of(const json::object& args) {
  static const json::array none;
  const json::value* values = args.if_contains("values");
  return values && values->is_array() ? values->get_array() : none;
}

using Operation = CommandResult (*)(SqlDatabases& sql, const json::object& args);

// Runs `operation` on the SQL lane with its own copy of the arguments; answers through
// `done`. What it throws is answered as the dispatcher answers a throwing command.
void on_sql_lane(std::string_view command, const json::object& args, AppState& state, CommandDone done,
                 Operation operation) {
  // The arguments are copied since the caller's object may be gone when the task runs. command
  // stays a view: its callers pass string literals.
  auto run = [command, args = json::object(args), sql = state.sql, operation, done = std::move(done)] {
    if (!sql) return done(std::unexpected("sql: the facility is not available"));
    // args.at throws when "db" or "query" is missing; caught here, it still gets the caller an
    // answer.
    try {
      done(operation(*sql, args));
    } catch (const std::exception& error) {
      log::get("commands")->error("command {} failed unexpectedly: {}", command, error.what());
      done(std::unexpected("internal error in command " + text::quoted(command)));
    }
  };
  if (state.sql_pool) {
    state.sql_pool->post(std::move(run));
  } else {
    // Without a pool the operation runs on the calling thread, and done is called before this
    // function returns.
    run();
  }
}

CommandResult load(SqlDatabases& sql, const json::object& args) {
  const std::string_view db = args.at("db").get_string();
  if (auto loaded = sql.load(db); !loaded) return std::unexpected(loaded.error());
  return json::serialize(json::string(db));
}

CommandResult execute(SqlDatabases& sql, const json::object& args) {
  return sql.execute(args.at("db").get_string(), args.at("query").get_string(), values_of(args));
}

CommandResult select(SqlDatabases& sql, const json::object& args) {
  return sql.select(args.at("db").get_string(), args.at("query").get_string(), values_of(args));
}

// Answers true also for a database that was not open.
CommandResult close(SqlDatabases& sql, const json::object& args) {
  if (auto closed = sql.close(args.at("db").get_string()); !closed) return std::unexpected(closed.error());
  return "true";
}

}  // namespace

void sql_load(const json::object& args, AppState& state, CommandDone done) {
  on_sql_lane("plugin:sql|load", args, state, std::move(done), &load);
}
void sql_execute(const json::object& args, AppState& state, CommandDone done) {
  on_sql_lane("plugin:sql|execute", args, state, std::move(done), &execute);
}
void sql_select(const json::object& args, AppState& state, CommandDone done) {
  on_sql_lane("plugin:sql|select", args, state, std::move(done), &select);
}
void sql_close(const json::object& args, AppState& state, CommandDone done) {
  on_sql_lane("plugin:sql|close", args, state, std::move(done), &close);
}

}  // namespace orvex::facilities
