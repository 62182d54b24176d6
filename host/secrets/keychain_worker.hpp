#pragma once
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace orvex::secrets {

// The one thread that makes keychain calls, in the order they were posted.
class KeychainWorker {
 public:
  struct Task {
    std::function<void()> run;
    // Called instead of `run` when the worker stops before the task started.
    std::function<void(const std::string& reason)> abandon;
  };

  KeychainWorker();
  // Stops taking tasks, lets the running one finish and abandons the rest. Joins the thread,
  // unless called on it (from inside a task), where the thread ends on its own.
  ~KeychainWorker();
  KeychainWorker(const KeychainWorker&) = delete;
  KeychainWorker& operator=(const KeychainWorker&) = delete;

  // False (and the task dropped) once the worker is stopping.
  bool post(Task task);
  bool on_worker_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  struct Queue;
  std::shared_ptr<Queue> queue_;
  std::thread thread_;
};

}  // namespace orvex::secrets
