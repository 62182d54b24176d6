/*
 * A worker thread sleeps until a request is queued, runs the blocking unlock without holding the
 * mutex, then takes the whole queue and hands that one answer to each request in it. The thread's
 * lambda owns a share of the state, so the loop can outlive the UnlockPrompt object. A request is
 * either queued before the stop, and then answered by the thread, or refused on the caller's own
 * thread.
 */
#include "secrets/unlock_prompt.hpp"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace orvex::secrets {
namespace {
const std::string k_shut_down = "secret task failed: the secret store shut down before the call ran";
}

struct UnlockPrompt::State {
  explicit State(Unlock u) : unlock(std::move(u)) {}

  Unlock unlock;
  std::stop_source stop;
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<Done> waiting;  // the requests the next (or the open) prompt answers

  void run() {
    for (;;) {
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return stop.stop_requested() || !waiting.empty(); });
        if (stop.stop_requested()) break;
      }
      // Requests keep joining `waiting` while the prompt is open.
      const Result answer = unlock(stop.get_token());
      std::vector<Done> answered;
      {
        std::lock_guard lock(mutex);
        answered.swap(waiting);
      }
      // Runs without the mutex, so a callback may call request() again; that request waits for the
      // next prompt.
      for (Done& done : answered) done(answer);
    }
    std::vector<Done> left;
    {
      std::lock_guard lock(mutex);
      left.swap(waiting);
    }
    for (Done& done : left) done(std::unexpected(k_shut_down));
  }
};

UnlockPrompt::UnlockPrompt(Unlock unlock)
    : state_(std::make_shared<State>(std::move(unlock))), thread_([state = state_] { state->run(); }) {}

UnlockPrompt::~UnlockPrompt() {
  {
    // Without the mutex the stop could fall between the thread's check and its sleep, and the
    // wake-up would be lost.
    std::lock_guard lock(state_->mutex);
    state_->stop.request_stop();  // the waiting unlock gives up
  }
  state_->wake.notify_all();
  if (on_prompt_thread()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void UnlockPrompt::request(Done done) {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->stop.stop_requested()) {
      state_->waiting.push_back(std::move(done));
      state_->wake.notify_one();
      return;
    }
  }
  done(std::unexpected(k_shut_down));
}

}  // namespace orvex::secrets
