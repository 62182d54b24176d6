#pragma once
#include "app/command_table.hpp"

// The page's SQL facility over the application's SQLite databases ("plugin:sql|…").
namespace orvex::facilities {

CommandResult sql_load(const boost::json::object& args, AppState& state);
CommandResult sql_execute(const boost::json::object& args, AppState& state);
CommandResult sql_select(const boost::json::object& args, AppState& state);
CommandResult sql_close(const boost::json::object& args, AppState& state);

}  // namespace orvex::facilities
