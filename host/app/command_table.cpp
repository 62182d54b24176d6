#include "app/command_table.hpp"

#include "app/commands/app_info.hpp"

namespace orvex {

std::span<const CommandSpec> command_table() {
  static constexpr CommandSpec table[] = {
      {"get_app_version", Runs::on_main_thread, &commands::get_app_version},
  };
  return table;
}

}  // namespace orvex
