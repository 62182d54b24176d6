#include "app/commands/runtime_commands.hpp"

#include <boost/json.hpp>

#include "text/error_kind.hpp"
#include "text/quote.hpp"

namespace orvex::commands {
namespace {

// The runtime key may only come from the secret "ai".
std::expected<void, std::string> check_key_name(const boost::json::object& args) {
  const boost::json::value* name = args.if_contains("credential");
  if (!name || name->is_null() || name->get_string() == "ai") return {};
  return std::unexpected(kind_error(ErrorKind::unsupported_credential,
                                    "the runtime key may only come from " + text::quoted("ai") + ", not " +
                                        text::quoted(name->get_string())));
}

}  // namespace

CommandResult runtime_start(const boost::json::object& args, AppState&) {
  if (auto key = check_key_name(args); !key) return std::unexpected(key.error());
  return std::unexpected(std::string(k_supervisor_unavailable));
}

CommandResult runtime_reconfigure(const boost::json::object& args, AppState&) {
  if (auto key = check_key_name(args); !key) return std::unexpected(key.error());
  return std::unexpected(std::string(k_supervisor_unavailable));
}

CommandResult runtime_stop(const boost::json::object&, AppState&) {
  return std::unexpected(std::string(k_supervisor_unavailable));
}

CommandResult runtime_base_url(const boost::json::object&, AppState&) {
  return std::unexpected(std::string(k_supervisor_unavailable));
}

}  // namespace orvex::commands
