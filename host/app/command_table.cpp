/*
 * Holds the table that ties each command name to its thread, its argument list and its handler,
 * and checks a call's JSON arguments against that list. decode_arguments walks the list, asks
 * has_type about each value and builds the error text from the two type-naming functions. Handlers
 * read their arguments without checking presence again, so decoding has to succeed before a
 * handler runs. The table and the lists are constant, so they need no locking.
 */
#include "app/command_table.hpp"

#include <boost/json.hpp>

#include <cmath>

#include "app/commands/app_info.hpp"
#include "app/commands/auth_begin.hpp"
#include "app/commands/http_fetch.hpp"
#include "app/commands/open_external.hpp"
#include "app/commands/open_url.hpp"
#include "app/commands/platform_fetch.hpp"
#include "app/commands/runtime_commands.hpp"
#include "app/commands/secret_commands.hpp"
#include "app/commands/show_notification.hpp"
#include "app/commands/sql_commands.hpp"
#include "result.hpp"
#include "text/quote.hpp"

namespace orvex {
namespace json = boost::json;
namespace {

using enum ArgType;
using enum Runs;

// The argument lists are named arrays because a CommandSpec only holds a span over them; at
// namespace scope they live as long as the table does.
constexpr std::span<const ArgSpec> k_none{};
constexpr ArgSpec k_url[] = {{"url", string, true}};
constexpr ArgSpec k_mode[] = {{"mode", string, true}};
// The type any lets the credential be an explicit null, though the member itself must be there.
constexpr ArgSpec k_secret_set[] = {{"name", string, true}, {"credential", any, true}, {"meta", string_map, true}};
constexpr ArgSpec k_name[] = {{"name", string, true}};
constexpr ArgSpec k_credential[] = {{"credential", string, false}};
constexpr ArgSpec k_fetch[] = {{"req", object, true}, {"onEvent", channel, true}};
// rid is optional here but required by the cancel command, so a fetch sent without one offers the
// page no number to cancel it by.
constexpr ArgSpec k_http_fetch[] = {{"req", object, true}, {"onEvent", channel, true}, {"rid", number, false}};
constexpr ArgSpec k_http_cancel[] = {{"rid", number, true}};
constexpr ArgSpec k_notification[] = {{"summary", string, true}, {"body", string, true}, {"route", string, true}};
constexpr ArgSpec k_db[] = {{"db", string, true}};
constexpr ArgSpec k_statement[] = {{"db", string, true}, {"query", string, true}, {"values", array, false}};

// Each row fills exactly one of the two handler fields: a synchronous row stops after its handler,
// an asynchronous one puts nullptr there and its function last. The thread choice is separate from
// this, as show_notification is asynchronous yet starts on the main thread.
constexpr CommandSpec k_table[] = {
    {"get_app_config", on_main_thread, k_none, &commands::get_app_config},
    {"get_app_version", on_main_thread, k_none, &commands::get_app_version},
    {"open_external", on_main_thread, k_url, &commands::open_external},
    {"auth_begin", on_main_thread, k_mode, &commands::auth_begin},
    {"secret_set", on_worker_pool, k_secret_set, nullptr, &commands::secret_set},
    {"secret_status", on_worker_pool, k_name, nullptr, &commands::secret_status},
    {"secret_delete", on_worker_pool, k_name, nullptr, &commands::secret_delete},
    {"runtime_start", on_worker_pool, k_credential, nullptr, &commands::runtime_start},
    {"runtime_reconfigure", on_worker_pool, k_credential, nullptr, &commands::runtime_reconfigure},
    {"runtime_stop", on_worker_pool, k_none, nullptr, &commands::runtime_stop},
    {"runtime_base_url", on_main_thread, k_none, &commands::runtime_base_url},
    {"platform_fetch", on_blocking_pool, k_fetch, &commands::platform_fetch},
    {"show_notification", on_main_thread, k_notification, nullptr, &commands::show_notification},
    // The page's facilities.
    {"plugin:http|fetch", on_blocking_pool, k_http_fetch, &commands::http_fetch},
    {"plugin:http|fetch_cancel", on_main_thread, k_http_cancel, &commands::http_fetch_cancel},
    // SQL answers from its own lane (AppState::sql_pool), never queued behind transfers.
    {"plugin:sql|load", on_worker_pool, k_db, nullptr, &commands::sql_load},
    {"plugin:sql|execute", on_worker_pool, k_statement, nullptr, &commands::sql_execute},
    {"plugin:sql|select", on_worker_pool, k_statement, nullptr, &commands::sql_select},
    {"plugin:sql|close", on_worker_pool, k_db, nullptr, &commands::sql_close},
    {"plugin:opener|open_url", on_main_thread, k_url, &commands::open_url},
};

std::string_view type_name(ArgType type) {
  switch (type) {
    case string: return "a string";
    case boolean: return "a boolean";
    case number: return "a number";
    case object: return "an object";
    case array: return "an array";
    case any: return "a value";
    case string_map: return "an object of string values";
    case channel: return "a channel";
  }
  return "a value";
}

// The three numeric kinds share one name because the difference between them is the JSON reader's,
// not something the page chose.
std::string_view json_type_name(const json::value& value) {
  switch (value.kind()) {
    case json::kind::null: return "null";
    case json::kind::bool_: return "a boolean";
    case json::kind::int64:
    case json::kind::uint64:
    case json::kind::double_: return "a number";
    case json::kind::string: return "a string";
    case json::kind::array: return "an array";
    case json::kind::object: return "an object";
  }
  return "a value";
}

// Looks only at the outer type, except for string_map and channel. What is inside an object or
// array is left for the handler to check.
bool has_type(const json::value& value, ArgType type) {
  switch (type) {
    case string: return value.is_string();
    case boolean: return value.is_bool();
    case number: return value.is_number();
    case object: return value.is_object();
    case array: return value.is_array();
    case any: return true;
    // An empty object passes, since it has no member that is not a string.
    case string_map: {
      if (!value.is_object()) return false;
      for (const auto& [key, member] : value.get_object()) {
        if (!member.is_string()) return false;
      }
      return true;
    }
    case channel: {
      // The page's Channel crosses as {"__orvexChannel": <id>}.
      const json::object* reference = value.if_object();
      // The null checks run in order, so a value that is not an object, or one without the member,
      // ends as false. Other members beside the id are ignored.
      const json::value* id = reference ? reference->if_contains("__orvexChannel") : nullptr;
      return id && channel_id(*id).has_value();
    }
  }
  return false;
}

}  // namespace

std::span<const CommandSpec> command_table() { return k_table; }

std::optional<std::uint64_t> channel_id(const json::value& id) {
  constexpr std::uint64_t k_max = std::uint64_t{1} << 53;  // the page's integers stay exact up to here
  if (const auto* value = id.if_int64()) {
    // The sign is tested before the cast, because a negative number cast to unsigned would turn
    // into a huge one.
    if (*value >= 0 && static_cast<std::uint64_t>(*value) <= k_max) return static_cast<std::uint64_t>(*value);
  } else if (const auto* value = id.if_uint64()) {
    if (*value <= k_max) return *value;
  } else if (const auto* value = id.if_double()) {
    // The range is tested before the cast because converting a double that does not fit is
    // undefined behaviour. 3.0 gives 3, while 3.5 fails the truncation test and NaN fails the
    // comparisons.
    if (*value >= 0 && *value <= static_cast<double>(k_max) && std::trunc(*value) == *value) {
      return static_cast<std::uint64_t>(*value);
    }
  }
  return std::nullopt;
}

// Stops at the first argument that does not fit, in the order of the command's list. Members of
// args that the list does not name are ignored.
Result<void> decode_arguments(const CommandSpec& command, const json::object& args) {
  for (const auto& arg : command.args) {
    const json::value* given = args.if_contains(arg.name);
    // A null counts as absent, except for type any, where null is a legitimate value. So a null
    // optional argument is skipped below, while a null credential of secret_set goes on to the
    // type check and passes.
    const bool absent = !given || (given->is_null() && arg.type != any);
    // This branch is empty so that control reaches the type check, where given is not null. A null
    // url is then reported as "expected a string, found null" instead of "missing".
    if (absent && given && arg.required) {
      // A null required member is a member of the wrong type.
    } else if (absent) {
      if (!arg.required) continue;
      return std::unexpected("invalid argument " + text::quoted(arg.name) + " for command " +
                             text::quoted(command.name) + ": missing, expected " + std::string(type_name(arg.type)));
    }
    if (!has_type(*given, arg.type)) {
      return std::unexpected("invalid argument " + text::quoted(arg.name) + " for command " +
                             text::quoted(command.name) + ": expected " + std::string(type_name(arg.type)) +
                             ", found " + std::string(json_type_name(*given)));
    }
  }
  return {};
}

}  // namespace orvex
