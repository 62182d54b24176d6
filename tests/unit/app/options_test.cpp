/*
 * Feeds argument lists to parse_launch_options and checks the two flags it returns, including that
 * order and unrelated arguments do not matter.
 */
#include <gtest/gtest.h>

#include <vector>

#include "app/options.hpp"

namespace orvex {
namespace {

TEST(LaunchOptions, MatchWholeCaseSensitiveArgumentsOnly) {
  struct Case {
    std::vector<std::string_view> arguments;
    bool hidden, automation;
  };
  // The fourth row holds only near misses, so both flags must stay off.
  const Case cases[] = {
      {{}, false, false},
      {{"--hidden"}, true, false},
      {{"--automation", "--hidden"}, true, true},
      {{"--HIDDEN", "--hidden=1", "-hidden", "hidden", "--hiddenx"}, false, false},
      {{"file.txt", "--hidden"}, true, false},
  };
  for (const auto& c : cases) {
    auto options = parse_launch_options(c.arguments);
    EXPECT_EQ(options.hidden, c.hidden);
    EXPECT_EQ(options.automation, c.automation);
  }
}

}  // namespace
}  // namespace orvex
