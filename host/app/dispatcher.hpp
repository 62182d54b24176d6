#pragma once
#include <span>
#include <string>
#include <string_view>

#include "app/command_table.hpp"
#include "shell/shell.hpp"

namespace orvex {

// Decodes one bridge message ({"cmd": name, "args": {...}}), finds the command, runs it
// on the UI thread or as a worker-pool task, and answers the page with an envelope:
// {"ok":true,"value":…} or {"ok":false,"error":"…"}. Nothing the page sends can crash it.
class Dispatcher {
 public:
  Dispatcher(AppState& state, std::span<const CommandSpec> table) : state_(state), table_(table) {}

  void dispatch(std::string_view message, shell::Reply reply) const;

  static std::string success_envelope(const std::string& value_json);
  static std::string error_envelope(std::string_view error);

 private:
  AppState& state_;
  std::span<const CommandSpec> table_;
};

}  // namespace orvex
