#include "facilities/sql/sql_facility.hpp"

#include <boost/json.hpp>

#include "facilities/sql/sql_databases.hpp"

namespace orvex::facilities {
namespace json = boost::json;
namespace {

const json::array& values_of(const json::object& args) {
  static const json::array none;
  const json::value* values = args.if_contains("values");
  return values && values->is_array() ? values->get_array() : none;
}

}  // namespace

SqlAnswer sql_load(SqlDatabases& sql, const json::object& args) {
  const std::string_view db = args.at("db").get_string();
  if (auto loaded = sql.load(db); !loaded) return std::unexpected(loaded.error());
  return json::serialize(json::string(db));
}

SqlAnswer sql_execute(SqlDatabases& sql, const json::object& args) {
  return sql.execute(args.at("db").get_string(), args.at("query").get_string(), values_of(args));
}

SqlAnswer sql_select(SqlDatabases& sql, const json::object& args) {
  return sql.select(args.at("db").get_string(), args.at("query").get_string(), values_of(args));
}

SqlAnswer sql_close(SqlDatabases& sql, const json::object& args) {
  if (auto closed = sql.close(args.at("db").get_string()); !closed) return std::unexpected(closed.error());
  return "true";
}

}  // namespace orvex::facilities
