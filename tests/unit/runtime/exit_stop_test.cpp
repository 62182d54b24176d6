#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "runtime/supervisor.hpp"

namespace orvex::runtime {
namespace {

// Without a runtime the exit stop only marks the supervisor as stopping; with one, see the
// supervisor's integration tests.
TEST(ExitStop, OnlyTheFirstExitEventActs) {
  boost::asio::io_context io;
  auto port = std::make_shared<RuntimePort>();
  port->port.store(4321);
  auto supervisor = Supervisor::create({"/nonexistent/qz-runtime", "", "", ""}, port, io);
  EXPECT_TRUE(supervisor->stop_on_exit());   // the exit request
  EXPECT_FALSE(supervisor->stop_on_exit());  // the exit itself
  EXPECT_EQ(port->port.load(), 0);
  EXPECT_EQ(supervisor->pid(), 0u);
}

}  // namespace
}  // namespace orvex::runtime
