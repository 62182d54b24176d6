#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "app/command_table.hpp"
#include "result.hpp"

namespace orvex {
namespace shell {
class Shell;
}

// Opens an https URL with the desktop's default handler. Anything that does not begin
// with exactly "https://" is refused before anything is opened. Used by the command and by
// the sign-in flow.
Result<void> open_external_url(shell::Shell& shell, std::string_view url);

namespace commands {
Result<std::string> open_external(const boost::json::object& args, AppState& state);
}

}  // namespace orvex
