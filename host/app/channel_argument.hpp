#pragma once
#include <string_view>

#include <boost/json/fwd.hpp>

#include "shell/page_channel.hpp"

namespace orvex {

struct AppState;

// The page channel passed as argument `name` (decoding has checked its shape).
shell::PageChannel channel_argument(const boost::json::object& args, std::string_view name, AppState& state);

}  // namespace orvex
