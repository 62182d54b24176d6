#pragma once
// Awaitable building blocks for code that runs on the worker pool's io_context. Include
// only from .cpp files: they pull in Asio's coroutine support.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <memory>
#include <mutex>

namespace orvex::async {

// A one-shot notification: `fire` from any thread, any number of times (only the first
// counts); `wait` completes once it has fired, or with an error once every sender is gone
// (see `abandon`).
class OneShot {
 public:
  explicit OneShot(const boost::asio::any_io_executor& executor) : channel_(executor, 1) {}
  void fire() { channel_.try_send(boost::system::error_code{}); }
  // Wakes the waiter with an error, as if the sending side had been dropped.
  void abandon() { channel_.try_send(boost::asio::error::broken_pipe); }
  // Answers true when fired, false when abandoned or cancelled.
  boost::asio::awaitable<bool> wait() {
    auto [error] = co_await channel_.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return !error;
  }

 private:
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> channel_;
};

// A first-come-first-served mutex for coroutines: waiters are served in the order they
// asked, and waiting never blocks a thread.
class AsyncMutex {
 public:
  explicit AsyncMutex(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}

  // Takes a place in the queue now, on the caller's thread, so callers are served in the
  // order they called, whichever thread later runs their coroutine. Null: the caller holds
  // the lock; otherwise it holds it once `wait()` on the answer completes (unlock() hands
  // ownership over).
  std::shared_ptr<OneShot> enqueue() {
    std::lock_guard guard(mutex_);
    if (!locked_) {
      locked_ = true;
      return nullptr;
    }
    auto turn = std::make_shared<OneShot>(executor_);
    waiters_.push_back(turn);
    return turn;
  }

  void unlock() {
    std::shared_ptr<OneShot> next;
    {
      std::lock_guard guard(mutex_);
      if (waiters_.empty()) {
        locked_ = false;
        return;
      }
      next = waiters_.front();
      waiters_.pop_front();
    }
    next->fire();
  }

 private:
  boost::asio::any_io_executor executor_;
  std::mutex mutex_;
  bool locked_ = false;
  std::deque<std::shared_ptr<OneShot>> waiters_;
};

}  // namespace orvex::async
