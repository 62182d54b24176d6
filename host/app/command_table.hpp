#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "result.hpp"

namespace boost::json {
class object;
class value;
}  // namespace boost::json

namespace orvex {

struct AppState;

// Runs after the arguments were decoded against the command's ArgSpecs: every required
// argument is present with its type, every optional one is absent, null or of its type.
// Answers the result as JSON text ("null" for commands that only act), or the one error
// string that crosses to the page.
using CommandHandler = Result<std::string> (*)(const boost::json::object& args, AppState& state);

// For commands that finish later (their work awaits timers, processes or sockets): calls
// `done` exactly once, from any thread.
using CommandDone = std::function<void(Result<std::string>)>;
using AsyncCommandHandler = void (*)(const boost::json::object& args, AppState& state, CommandDone done);

enum class Runs {
  on_main_thread,    // short work, answered before the next message is handled
  on_worker_pool,    // its own task; argument decoding included; never blocks its thread
  on_blocking_pool,  // its own task on a thread that may block (a transfer, a database call)
};

enum class ArgType {
  string,
  boolean,
  number,
  object,
  array,
  any,         // any JSON value, null included
  string_map,  // an object whose members are all strings
  channel,     // a page channel passed by reference
};

struct ArgSpec {
  std::string_view name;
  ArgType type;
  bool required;
};

struct CommandSpec {
  std::string_view name;
  Runs runs;
  std::span<const ArgSpec> args;
  CommandHandler handler;                       // answers at once, or
  AsyncCommandHandler async_handler = nullptr;  // answers through `done`
};

// Every command and facility operation the page can call.
std::span<const CommandSpec> command_table();

// Checks `args` against `command`'s argument list. The error is the argument-error text,
// naming the argument and the command.
Result<void> decode_arguments(const CommandSpec& command, const boost::json::object& args);

// A page channel's id: an integer from 0 to 2^53 (what the page can count exactly), in
// whatever number form the JSON reader gave it; none for anything else.
std::optional<std::uint64_t> channel_id(const boost::json::value& id);

}  // namespace orvex
