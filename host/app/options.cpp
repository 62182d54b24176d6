/*
 * Turns command-line arguments into launch flags; their order and repeats make no difference, and
 * absent flags stay false.
 */
#include "app/options.hpp"

namespace orvex {

LaunchOptions parse_launch_options(std::span<const std::string_view> arguments) {
  LaunchOptions options;
  for (auto argument : arguments) {
    // Whole-argument, case-sensitive matches only.
    if (argument == "--hidden") options.hidden = true;
    if (argument == "--automation") options.automation = true;
  }
  return options;
}

}  // namespace orvex
