#pragma once
// The person at the desktop, for the keychain's unlock prompts. The Secret Service shows a
// prompt through whoever owns "org.gnome.keyring.SystemPrompter" on the session bus (the
// desktop's password dialog); this owns that name for its lifetime, takes the prompts over
// the same protocol, and answers them from a script.
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvex::secrets::testing {

// The keyring password of the test session (scripts/with-session).
inline const std::string k_keyring_password = "\n";

class SystemPrompter {
 public:
  // One answer to a password prompt: the typed password, or none for "Cancel".
  using Answer = std::optional<std::string>;

  SystemPrompter();  // throws when the name cannot be had
  ~SystemPrompter();  // cancels a prompt still open, as a person closing it would
  SystemPrompter(const SystemPrompter&) = delete;
  SystemPrompter& operator=(const SystemPrompter&) = delete;

  // Answers the next password prompts in order; once they are used up, a prompt stays open
  // until `answer_open` or until it is withdrawn.
  void answer_with(std::vector<Answer> answers);
  // Answers the prompt that is open now.
  void answer_open(Answer answer);

  int prompts_shown() const;      // password prompts put up so far
  int prompts_withdrawn() const;  // prompts taken down before the person answered
  bool prompt_open() const;       // a prompt is up and waiting for an answer

  // Waits (up to 60 s; throws then) until a prompt is open.
  void wait_until_open() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvex::secrets::testing
