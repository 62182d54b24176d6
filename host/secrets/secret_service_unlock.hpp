#pragma once
// The Secret Service's unlock of the default collection, for the backend's client.
#include <chrono>
#include <expected>
#include <memory>
#include <stop_token>
#include <string>

#include "secrets/secret_service_glib.hpp"

namespace orvex::secrets::backend {

// The service's Unlock method answers with a prompt that the system shows to the user;
// the prompt's Completed signal tells how it ended. This process keeps at most one such
// prompt open, and every unlock waits on the open one before asking for another.
//
// A prompt is never dismissed from here: gnome-keyring 42 exits when a client dismisses a
// prompt that is up. An unlock that stops waiting (its bound passed, or shut-down) leaves
// the prompt to the user; the next unlock waits on it again, and answering it still
// unlocks the keychain.
class ServiceUnlock {
 public:
  ServiceUnlock(DeadlineTimer& timer, std::chrono::seconds bound);
  ~ServiceUnlock();  // stops listening for the open prompt's end
  ServiceUnlock(const ServiceUnlock&) = delete;
  ServiceUnlock& operator=(const ServiceUnlock&) = delete;

  // See KeychainClient::unlock. One caller at a time.
  std::expected<void, std::string> unlock(std::stop_token stop);

  struct Prompt;

 private:
  std::expected<bool, std::string> open_prompt();
  void forget_prompt();
  bool still_up(const std::string& path);

  DeadlineTimer& timer_;
  std::chrono::seconds bound_;
  std::string no_answer_text_;
  std::shared_ptr<Prompt> prompt_;
};

}  // namespace orvex::secrets::backend
