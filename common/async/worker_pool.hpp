#pragma once
#include <cstddef>
#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
}

namespace orvex {

// A small pool of threads running one io_context: asynchronous commands, timers,
// servers and anything else that must not run on the UI thread.
class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads);
  ~WorkerPool();  // stops the context and joins the threads
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  boost::asio::io_context& context();
  void post(std::function<void()> task);
  void stop();  // idempotent; queued tasks that have not started are dropped

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvex
