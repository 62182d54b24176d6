/*
 * Runs one io_context on a fixed set of threads: the constructor starts them, post() and context()
 * give them work, and stop(), also called on destruction, ends them.
 */
#include "async/worker_pool.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <thread>
#include <vector>

namespace orvex {

struct WorkerPool::Impl {
  boost::asio::io_context context;
  // Without this, run() would return as soon as no work was queued and the threads would end.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{context.get_executor()};
  std::vector<std::thread> threads;
};

WorkerPool::WorkerPool(std::size_t threads) : impl_(std::make_unique<Impl>()) {
  for (std::size_t i = 0; i < threads; ++i) {
    impl_->threads.emplace_back([this] { impl_->context.run(); });
  }
}

WorkerPool::~WorkerPool() { stop(); }

boost::asio::io_context& WorkerPool::context() { return impl_->context; }

void WorkerPool::post(std::function<void()> task) { boost::asio::post(impl_->context, std::move(task)); }

void WorkerPool::stop() {
  impl_->guard.reset();
  impl_->context.stop();
  // A pool thread must not get here, as it would join itself.
  for (auto& thread : impl_->threads) {
    if (thread.joinable()) thread.join();
  }
  impl_->threads.clear();
}

}  // namespace orvex
