#pragma once
// The program's version as numbers, from the deployment file's "version" text ("0.2.0"),
// for the places that want them apart (WebDriver's application info).
#include <string_view>

#include "orvex/deployment.hpp"

namespace orvex::shell {

struct AppVersion {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned micro = 0;
};

// "major.minor.micro" with decimal parts; a missing part is 0, anything else ends the parse.
constexpr AppVersion parse_app_version(std::string_view text) {
  unsigned parts[3] = {0, 0, 0};
  std::size_t part = 0;
  for (char c : text) {
    if (c == '.') {
      if (++part == 3) break;
    } else if (c >= '0' && c <= '9') {
      parts[part] = parts[part] * 10 + static_cast<unsigned>(c - '0');
    } else {
      break;
    }
  }
  return {parts[0], parts[1], parts[2]};
}

inline constexpr AppVersion k_app_version = parse_app_version(deployment::version);
static_assert(parse_app_version("0.2.0").minor == 2 && parse_app_version("1.10").minor == 10 &&
              parse_app_version("3").micro == 0);

}  // namespace orvex::shell
