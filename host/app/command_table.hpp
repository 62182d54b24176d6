#pragma once
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace boost::json {
class object;
}

namespace orvex {

struct AppState;

// A command's answer: the result as JSON text ("null" for commands that only act), or
// the one error string that crosses to the page.
using CommandResult = std::expected<std::string, std::string>;
using CommandHandler = CommandResult (*)(const boost::json::object& args, AppState& state);

enum class Runs {
  on_main_thread,  // short work, answered before the next message is handled
  on_worker_pool,  // its own task; argument decoding included
};

struct CommandSpec {
  std::string_view name;
  Runs runs;
  CommandHandler handler;
};

// Every command the page may call.
std::span<const CommandSpec> command_table();

}  // namespace orvex
