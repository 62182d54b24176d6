#pragma once
#include <expected>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

namespace orvex::secrets {

// Runs the keychain's unlock (the system's prompt) on a thread of its own, so that the
// keychain thread keeps serving other calls while a person answers. Requests that arrive
// while a prompt is open share it and its answer.
class UnlockPrompt {
 public:
  using Result = std::expected<void, std::string>;
  using Unlock = std::function<Result(std::stop_token)>;
  using Done = std::function<void(Result)>;

  explicit UnlockPrompt(Unlock unlock);
  // Stops the unlock that is waiting (its requests get the unlock's answer to that) and
  // joins the thread, unless called on it (from inside a `done`), where the thread ends on
  // its own.
  ~UnlockPrompt();
  UnlockPrompt(const UnlockPrompt&) = delete;
  UnlockPrompt& operator=(const UnlockPrompt&) = delete;

  // Calls `done` once, on the prompt thread, with the answer of the prompt it joined or
  // started; after shut-down began, at once with "secret task failed: <reason>".
  void request(Done done);
  bool on_prompt_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace orvex::secrets
