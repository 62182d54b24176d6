#pragma once
#include <span>
#include <string>
#include <string_view>

#include "app/command_table.hpp"
#include "app/permissions.hpp"
#include "shell/shell.hpp"

namespace orvex {

// Decodes one bridge message ({"cmd": name, "args": {...}}) from a window's page, checks
// that the command exists and is granted to that window, decodes its arguments, runs it on
// the UI thread or as a worker-pool task, and answers the page with an envelope:
// {"ok":true,"value":…} or {"ok":false,"error":"…"}. Nothing the page sends can crash it,
// and a refused call runs no command code.
class Dispatcher {
 public:
  Dispatcher(AppState& state, std::span<const CommandSpec> table, const Permissions& permissions,
             std::string window = "main")
      : state_(state), table_(table), permissions_(permissions), window_(std::move(window)) {}

  void dispatch(std::string_view message, shell::Reply reply) const;

  static std::string success_envelope(const std::string& value_json);
  static std::string error_envelope(std::string_view error);

 private:
  AppState& state_;
  std::span<const CommandSpec> table_;
  const Permissions& permissions_;
  std::string window_;
};

}  // namespace orvex
