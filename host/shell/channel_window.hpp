#pragma once
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace orvex::shell {

// How much of one page channel's messages may wait for the page at once. A sender that
// gets further ahead (a transfer reading at loopback speed) waits, so memory stays flat and
// TCP slows the peer down. Only senders off the UI thread wait: the UI thread is the one
// that drains the window.
class ChannelWindow {
 public:
  // A dozen body chunks' delivery scripts: enough to keep the page busy, and each one more
  // waiting only adds to the copies WebKit holds on their way into the page.
  static constexpr std::size_t k_default_limit = std::size_t{256} << 10;
  explicit ChannelWindow(std::size_t limit = k_default_limit) : limit_(limit) {}

  // Counts `size` bytes as waiting for the page. With `may_wait`, first waits while more
  // than the limit is waiting, asking `alive` every 50 ms: a page that goes (reload, exit)
  // releases its senders, and the answer is then false with nothing counted.
  bool acquire(std::size_t size, bool may_wait, const std::function<bool()>& alive);
  // The page has taken `size` bytes.
  void release(std::size_t size);
  std::size_t in_flight() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable drained_;
  std::size_t in_flight_ = 0;
  const std::size_t limit_;
};

}  // namespace orvex::shell
