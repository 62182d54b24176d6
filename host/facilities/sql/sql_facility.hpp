#pragma once
#include <expected>
#include <string>

#include <boost/json/fwd.hpp>

#include "result.hpp"

// The page's SQL facility over the application's SQLite databases ("plugin:sql|…"): each
// operation reads its decoded arguments ({db}, or {db, query, values?}) and answers the JSON
// text the page receives.
namespace orvex::facilities {

class SqlDatabases;

using SqlAnswer = Result<std::string>;
using SqlOperation = SqlAnswer (*)(SqlDatabases& sql, const boost::json::object& args);

SqlAnswer sql_load(SqlDatabases& sql, const boost::json::object& args);     // the db's name
SqlAnswer sql_execute(SqlDatabases& sql, const boost::json::object& args);  // {rowsAffected, lastInsertId}
SqlAnswer sql_select(SqlDatabases& sql, const boost::json::object& args);   // the rows
SqlAnswer sql_close(SqlDatabases& sql, const boost::json::object& args);    // true

}  // namespace orvex::facilities
