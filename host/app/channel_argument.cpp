#include "app/channel_argument.hpp"

#include <boost/json.hpp>

#include "app/app_state.hpp"
#include "shell/shell.hpp"

namespace orvex {

shell::PageChannel channel_argument(const boost::json::object& args, std::string_view name, AppState& state) {
  const auto id = args.at(name).get_object().at("__orvexChannel").to_number<double>();
  if (!state.shell || id < 0) return {};
  return state.shell->channel(static_cast<std::uint64_t>(id));
}

}  // namespace orvex
