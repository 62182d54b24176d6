/*
 * One window is shared by two threads: a std::async sender waits inside acquire() while the test
 * thread either releases bytes or clears the page flag, and the returned bool and in_flight() tell
 * whether the waiting message was counted.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "shell/channel_window.hpp"

namespace orvex::shell {
namespace {
using namespace std::chrono_literals;

TEST(ChannelWindow, ASenderPastTheLimitWaitsUntilThePageDrainsIt) {
  ChannelWindow window(100);
  const auto alive = [] { return true; };
  ASSERT_TRUE(window.acquire(150, true, alive));  // within the limit when asked: may go past it
  auto blocked = std::async(std::launch::async, [&] { return window.acquire(10, true, alive); });
  EXPECT_EQ(blocked.wait_for(200ms), std::future_status::timeout) << "more than the limit is waiting";
  // The UI thread never waits: it is the one that drains.
  EXPECT_TRUE(window.acquire(5, false, alive));
  // 150 + 5 were counted, so this brings the window to 0; the waiting 10 then gets in and is all
  // that remains.
  window.release(155);
  EXPECT_TRUE(blocked.get());
  EXPECT_EQ(window.in_flight(), 10u);
}

TEST(ChannelWindow, AWaitingSenderIsReleasedWhenThePageGoes) {
  ChannelWindow window(100);
  std::atomic<bool> page{true};
  ASSERT_TRUE(window.acquire(200, true, [&] { return page.load(); }));
  auto blocked = std::async(std::launch::async, [&] { return window.acquire(10, true, [&] { return page.load(); }); });
  EXPECT_EQ(blocked.wait_for(100ms), std::future_status::timeout);
  // No release() follows, so the waiting acquire() has to notice the cleared flag through its own
  // predicate.
  page = false;
  EXPECT_FALSE(blocked.get());
  EXPECT_EQ(window.in_flight(), 200u) << "a refused message is not counted";
}

}  // namespace
}  // namespace orvex::shell
