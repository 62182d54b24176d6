#include "facilities/sql/sql_facility.hpp"

#include <boost/json.hpp>

#include "app/app_state.hpp"
#include "facilities/sql/sql_databases.hpp"

namespace orvex::facilities {
namespace json = boost::json;
namespace {

const json::array& values_of(const json::object& args) {
  static const json::array none;
  const json::value* values = args.if_contains("values");
  return values && values->is_array() ? values->get_array() : none;
}

std::expected<SqlDatabases*, std::string> databases(AppState& state) {
  if (!state.sql) return std::unexpected("sql: the facility is not available");
  return state.sql.get();
}

}  // namespace

CommandResult sql_load(const json::object& args, AppState& state) {
  auto sql = databases(state);
  if (!sql) return std::unexpected(sql.error());
  const std::string_view db = args.at("db").get_string();
  if (auto loaded = (*sql)->load(db); !loaded) return std::unexpected(loaded.error());
  return json::serialize(json::string(db));
}

CommandResult sql_execute(const json::object& args, AppState& state) {
  auto sql = databases(state);
  if (!sql) return std::unexpected(sql.error());
  return (*sql)->execute(args.at("db").get_string(), args.at("query").get_string(), values_of(args));
}

CommandResult sql_select(const json::object& args, AppState& state) {
  auto sql = databases(state);
  if (!sql) return std::unexpected(sql.error());
  return (*sql)->select(args.at("db").get_string(), args.at("query").get_string(), values_of(args));
}

CommandResult sql_close(const json::object& args, AppState& state) {
  auto sql = databases(state);
  if (!sql) return std::unexpected(sql.error());
  if (auto closed = (*sql)->close(args.at("db").get_string()); !closed) return std::unexpected(closed.error());
  return "true";
}

}  // namespace orvex::facilities
