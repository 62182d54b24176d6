/*
 * Takes a bridge message from raw text to an enveloped answer. Parsing, the table lookup, the
 * permission check and the shape of the arguments are settled on the calling thread; the guarded
 * run then happens there too or on one of two pools, as the command's table entry says. Each
 * refusal replies and returns before a handler is reached.
 */
#include "app/dispatcher.hpp"

#include <spdlog/spdlog.h>
#include <boost/json.hpp>

#include "app/app_state.hpp"
#include "async/worker_pool.hpp"
#include "log/logging.hpp"
#include "result.hpp"
#include "text/quote.hpp"

namespace orvex {
namespace json = boost::json;
namespace {

// Serializing as a JSON string escapes quotes and control characters, so an error text cannot
// break the envelope around it.
std::string json_string(std::string_view text) { return json::serialize(json::string(text)); }

// Decodes the arguments and runs the command, answering through `reply` exactly once.
// Nothing a command throws escapes: it becomes an error answer.
void run_guarded(const CommandSpec& command, const json::object& args, AppState& state, const shell::Reply& reply) {
  // Holds its own copy of `reply`, since an asynchronous handler may answer after this function
  // has returned.
  auto answer = [reply](const Result<std::string>& result) {
    reply(result ? Dispatcher::success_envelope(*result) : Dispatcher::error_envelope(result.error()));
  };
  try {
    if (auto decoded = decode_arguments(command, args); !decoded) {
      reply(Dispatcher::error_envelope(decoded.error()));
      return;
    }
    if (command.async_handler) {
      command.async_handler(args, state, answer);
    } else {
      answer(command.handler(args, state));
    }
  } catch (const std::exception& error) {
    log::get("commands")->error("command {} failed unexpectedly: {}", command.name, error.what());
    reply(Dispatcher::error_envelope("internal error in command " + text::quoted(command.name)));
  }
}

}  // namespace

// The value is inserted as it stands, so handlers must answer valid JSON text; a command without a
// result answers null.
std::string Dispatcher::success_envelope(const std::string& value_json) {
  return R"({"ok":true,"value":)" + value_json + "}";
}

std::string Dispatcher::error_envelope(std::string_view error) {
  return R"({"ok":false,"error":)" + json_string(error) + "}";
}

void Dispatcher::dispatch(std::string_view message, shell::Reply reply) const {
  json::error_code parse_error;
  json::value parsed = json::parse(message, parse_error);
  const json::object* call = parse_error ? nullptr : parsed.if_object();
  // Broken JSON, a message that is no object, a missing "cmd" and one that is not a string all end
  // as a null name and share one reply.
  const json::string* name = call ? (*call).if_contains("cmd") ? call->at("cmd").if_string() : nullptr : nullptr;
  if (!name) {
    reply(error_envelope("malformed bridge message"));
    return;
  }

  const CommandSpec* command = nullptr;
  for (const auto& candidate : table_) {
    // The scan does not stop at a match, so a name listed twice would resolve to the later entry.
    if (candidate.name == std::string_view(*name)) command = &candidate;
  }
  if (!command) {
    reply(error_envelope("unknown command " + text::quoted(*name)));
    return;
  }
  if (!permissions_.granted(window_, command->name)) {
    reply(error_envelope("command " + text::quoted(command->name) + " is not allowed for this window"));
    return;
  }

  // Missing or null "args" become an empty object, which lets a command without arguments be
  // called by name alone.
  json::object args;
  if (const json::value* given = call->if_contains("args"); given && !given->is_null()) {
    if (!given->is_object()) {
      reply(error_envelope("invalid arguments for command " + text::quoted(command->name) + ": expected an object"));
      return;
    }
    args = given->get_object();
  }

  if (command->runs == Runs::on_main_thread) {
    run_guarded(*command, args, state_, reply);
    return;
  }
  WorkerPool* pool = command->runs == Runs::on_blocking_pool ? state_.blocking_pool : state_.pool;
  // The task keeps a pointer into the command table and a reference to the state, so both must
  // outlive the queued work; the arguments and the reply move into it.
  pool->post([command, args = std::move(args), reply = std::move(reply), &state = state_] {
    run_guarded(*command, args, state, reply);
  });
}

}  // namespace orvex
