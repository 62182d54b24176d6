/*
 * Runs posted tasks one at a time on a single thread, fed by a mutex-guarded queue. The thread
 * holds its own reference to the queue, so the queue outlives the worker object when the
 * destructor runs inside a task and detaches.
 */
#include "secrets/keychain_worker.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace orvex::secrets {

struct KeychainWorker::Queue {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Task> tasks;
  bool stopping = false;

  void run() {
    for (;;) {
      Task task;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return stopping || !tasks.empty(); });
        // Stopping wins over pending tasks: with three still queued, none of them runs and all
        // three are abandoned below.
        if (stopping) break;
        task = std::move(tasks.front());
        tasks.pop_front();
      }
      // Runs without the lock, so a task may itself post.
      task.run();
    }
    std::deque<Task> left;
    {
      std::lock_guard lock(mutex);
      left.swap(tasks);
    }
    for (Task& task : left) task.abandon("the secret store shut down before the call ran");
  }
};

KeychainWorker::KeychainWorker() : queue_(std::make_shared<Queue>()), thread_([queue = queue_] { queue->run(); }) {}

KeychainWorker::~KeychainWorker() {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->stopping = true;
  }
  queue_->wake.notify_all();
  if (on_worker_thread()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

bool KeychainWorker::post(Task task) {
  {
    std::lock_guard lock(queue_->mutex);
    if (queue_->stopping) return false;
    queue_->tasks.push_back(std::move(task));
  }
  queue_->wake.notify_one();
  return true;
}

}  // namespace orvex::secrets
