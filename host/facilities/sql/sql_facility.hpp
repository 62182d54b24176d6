#pragma once
#include "app/command_table.hpp"

// The page's SQL facility over the application's SQLite databases ("plugin:sql|…"). Every
// call runs on the SQL lane of its own, so transfers that hold the blocking pool (a stalled
// server, a long stream) never hold up the state store.
namespace orvex::facilities {

void sql_load(const boost::json::object& args, AppState& state, CommandDone done);
void sql_execute(const boost::json::object& args, AppState& state, CommandDone done);
void sql_select(const boost::json::object& args, AppState& state, CommandDone done);
void sql_close(const boost::json::object& args, AppState& state, CommandDone done);

}  // namespace orvex::facilities
