#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "app/exit_stop.hpp"

namespace orvex {
namespace {

// Without a supervisor the exit stop only sets the flag; with one, see the supervisor's
// integration tests.
TEST(ExitStop, OnlyTheFirstExitEventActs) {
  AppState state;
  state.runtime_port = std::make_shared<RuntimePort>();
  ASSERT_FALSE(SHUTTING_DOWN.load());
  EXPECT_TRUE(exit_stop(state));   // the exit request
  EXPECT_FALSE(exit_stop(state));  // the exit itself
  EXPECT_TRUE(SHUTTING_DOWN.load());
  EXPECT_EQ(state.runtime_port->port.load(), 0);
}

}  // namespace
}  // namespace orvex
