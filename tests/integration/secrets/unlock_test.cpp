// A write the user started meets a locked keychain with the system's unlock prompt. The
// person at the desktop is the SystemPrompter stand-in: the real Secret Service puts the
// prompt up through it, and its answer decides the write.
#include "fixture.hpp"
#include "system_prompter.hpp"

#include <future>
#include <thread>

namespace orvex::secrets::testing {
namespace {

using WhenLocked = SecretStore::WhenLocked;
const std::string k_bearer = R"({"kind":"bearer","token":"k-7"})";
const std::string k_locked = "keychain is locked";
const std::string k_dismissed = "keychain is locked: the unlock prompt was dismissed";

// The two ways a user's write reaches the store: the sign-in's blocking call (on the
// blocking pool) and secret_set's asynchronous one.
enum class Form { blocking, async };

SecretStore::Result<void> user_write(SecretStore& store, Form form, std::string_view name) {
  if (form == Form::blocking) return store.set(name, k_bearer, {}, WhenLocked::ask_user);
  std::promise<SecretStore::Result<void>> written;
  store.set_async(name, k_bearer, {}, [&](SecretStore::Result<void> r) { written.set_value(r); }, WhenLocked::ask_user);
  return written.get_future().get();
}

std::string outcome(const SecretStore::Result<void>& result) { return result ? "stored" : result.error(); }

class UnlockTest : public SecretStoreTest {
 protected:
  SystemPrompter prompter_;
};

TEST_F(UnlockTest, AUserWriteAsksTheSystemToUnlockAndThePersonsAnswerDecides) {
  const struct {
    const char* what;
    std::vector<SystemPrompter::Answer> answers;
    std::string outcome;
    int prompts;
  } cases[] = {
      {"the keyring password", {k_keyring_password}, "stored", 1},
      {"Cancel", {std::nullopt}, k_dismissed, 1},
      {"a wrong password, then the right one", {"not it", k_keyring_password}, "stored", 2},
      {"a wrong password, then Cancel", {"not it", std::nullopt}, k_dismissed, 2},
  };
  for (Form form : {Form::blocking, Form::async}) {
    SCOPED_TRACE(form == Form::blocking ? "blocking" : "async");
    // Unlocked, a user's write is just a write.
    const int unlocks_before = counts_->unlocks;
    EXPECT_EQ(outcome(user_write(*store_, form, "session")), "stored");
    EXPECT_EQ(counts_->unlocks, unlocks_before);
    ASSERT_TRUE(store_->remove("session"));

    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      const int shown = prompter_.prompts_shown(), unlocks = counts_->unlocks;
      prompter_.answer_with(c.answers);
      {
        LockedCollection locked;
        EXPECT_EQ(outcome(user_write(*store_, form, "session")), c.outcome);
        EXPECT_EQ(prompter_.prompts_shown() - shown, c.prompts);
        EXPECT_EQ(default_collection_locked(), c.outcome != "stored");
      }
      EXPECT_EQ(counts_->unlocks - unlocks, 1);
      if (c.outcome == "stored") {
        EXPECT_EQ(store_->read("session").value()->credential_json, k_bearer);
      } else {
        EXPECT_EQ(status_of(*store_, "session"), R"({"configured":false})") << "nothing was stored";
      }
      ASSERT_TRUE(store_->remove("session"));
    }
  }
}

TEST_F(UnlockTest, WhileThePromptIsOpenOtherCallsGoOnAndOtherWritesShareIt) {
  ASSERT_TRUE(store_->set("ai", k_bearer, {{"provider", "minimax"}}));
  LockedCollection locked;
  std::promise<std::string> first, second;
  store_->set_async("session", k_bearer, {}, [&](auto r) { first.set_value(outcome(r)); }, WhenLocked::ask_user);
  prompter_.wait_until_open();

  // The keychain thread is not held by the prompt: these answer while it is up.
  EXPECT_EQ(store_->read("ai").error(), k_locked);
  EXPECT_EQ(store_->remove("ai_probe").error(), k_locked);
  store_->set_async("ai_probe", k_bearer, {}, [&](auto r) { second.set_value(outcome(r)); }, WhenLocked::ask_user);
  EXPECT_EQ(store_->meta("ai").error(), k_locked);  // after the second write's first try
  EXPECT_TRUE(prompter_.prompt_open()) << "the person has not answered yet";

  prompter_.answer_open(k_keyring_password);
  EXPECT_EQ(first.get_future().get(), "stored");
  EXPECT_EQ(second.get_future().get(), "stored");
  EXPECT_EQ(prompter_.prompts_shown(), 1) << "the second write shared the open prompt";
  EXPECT_EQ(counts_->unlocks, 1);
  EXPECT_EQ(status_of(*store_, "session"), R"({"configured":true,"meta":{}})");
  EXPECT_EQ(status_of(*store_, "ai_probe"), R"({"configured":true,"meta":{}})");
  EXPECT_EQ(status_of(*store_, "ai"), R"({"configured":true,"meta":{"provider":"minimax"}})");
}

// gnome-keyring exits when a client dismisses a prompt that is up, so the store never does:
// a write that stops waiting leaves the prompt to the person, and it still counts.
TEST_F(UnlockTest, APromptNobodyAnswersInTimeIsLeftUpAndStillCounts) {
  const pid_t service = secret_service_pid();
  const std::string no_answer = "keychain is locked: the unlock prompt got no answer within 1 s";
  auto store = SecretStore::create(make_system_keychain_client(std::chrono::seconds(1)));
  LockedCollection locked;
  EXPECT_EQ(store->set("session", k_bearer, {}, WhenLocked::ask_user).error(), no_answer);
  EXPECT_TRUE(prompter_.prompt_open());
  EXPECT_EQ(store->set("ai", k_bearer, {}, WhenLocked::ask_user).error(), no_answer) << "waited on the same prompt";
  EXPECT_EQ(prompter_.prompts_shown(), 1);

  prompter_.answer_open(k_keyring_password);  // late, but the keychain unlocks
  for (int i = 0; i < 600 && default_collection_locked(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(default_collection_locked());
  EXPECT_EQ(outcome(user_write(*store, Form::blocking, "session")), "stored");
  EXPECT_EQ(prompter_.prompts_shown(), 1);
  EXPECT_EQ(prompter_.prompts_withdrawn(), 0);
  EXPECT_EQ(secret_service_pid(), service) << "the Secret Service kept running";
}

TEST_F(UnlockTest, ShuttingDownStopsWaitingAndLeavesThePromptToThePerson) {
  const pid_t service = secret_service_pid();
  LockedCollection locked;
  std::promise<std::string> answered;
  store_->set_async("session", k_bearer, {}, [&](auto r) { answered.set_value(outcome(r)); }, WhenLocked::ask_user);
  prompter_.wait_until_open();
  store_.reset();
  EXPECT_EQ(answered.get_future().get(), "keychain is locked: the app shut down before the unlock prompt was answered");
  EXPECT_TRUE(prompter_.prompt_open());
  prompter_.answer_open(std::nullopt);  // the person cancels it
  EXPECT_EQ(secret_service_pid(), service) << "the Secret Service kept running";
  EXPECT_TRUE(default_collection_locked());
}

}  // namespace
}  // namespace orvex::secrets::testing
