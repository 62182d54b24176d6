// The app's two user writes reach the keychain asking to unlock it: secret_set from the
// page, and the sign-in storing its session. The page's other secret commands never
// prompt. Through the real dispatcher and sign-in wiring, against the session's Secret
// Service with the desktop's prompter played by SystemPrompter.
#include "fixture.hpp"
#include "system_prompter.hpp"

#include <future>

#include "app/app_state.hpp"
#include "app/command_table.hpp"
#include "app/dispatcher.hpp"
#include "app/permissions.hpp"
#include "async/worker_pool.hpp"
#include "auth/auth_command.hpp"
#include "auth/pending_auth.hpp"
#include "auth/sign_in.hpp"

namespace orvex::secrets::testing {
namespace {

const std::string k_null = R"({"ok":true,"value":null})";
const std::string k_locked = R"({"ok":false,"error":"keychain is locked"})";
const std::string k_dismissed = R"({"ok":false,"error":"keychain is locked: the unlock prompt was dismissed"})";
const std::string k_set_ai =
    R"({"cmd":"secret_set","args":{"name":"ai","credential":{"kind":"bearer","token":"k-1"},"meta":{"provider":"minimax"}}})";

class UserWritesTest : public SecretStoreTest {
 protected:
  void SetUp() override {
    SecretStoreTest::SetUp();
    state_.pool = &pool_;
    state_.blocking_pool = &pool_;
    state_.permissions = &Permissions::embedded();
    state_.secrets = store_;
  }
  void TearDown() override { pool_.stop(); }

  // Sends one message as the page does and waits for the envelope.
  std::string call(std::string_view message) {
    std::promise<std::string> answer;
    dispatcher_.dispatch(message, [&](std::string envelope) { answer.set_value(std::move(envelope)); });
    return answer.get_future().get();
  }

  SystemPrompter prompter_;
  WorkerPool pool_{2};
  AppState state_;
  Dispatcher dispatcher_{state_, command_table(), Permissions::embedded()};
};

TEST_F(UserWritesTest, SecretSetFromThePageAsksToUnlockAndTheOtherCommandsDoNot) {
  LockedCollection locked;
  EXPECT_EQ(call(R"({"cmd":"secret_status","args":{"name":"ai"}})"), k_locked);
  EXPECT_EQ(call(R"({"cmd":"secret_delete","args":{"name":"ai"}})"), k_locked);
  EXPECT_EQ(prompter_.prompts_shown(), 0);

  prompter_.answer_with({std::nullopt});  // Cancel
  EXPECT_EQ(call(k_set_ai), k_dismissed);
  EXPECT_EQ(prompter_.prompts_shown(), 1);
  EXPECT_EQ(call(R"({"cmd":"secret_status","args":{"name":"ai"}})"), k_locked);

  prompter_.answer_with({k_keyring_password});
  EXPECT_EQ(call(k_set_ai), k_null);
  EXPECT_EQ(prompter_.prompts_shown(), 2);
  EXPECT_EQ(call(R"({"cmd":"secret_status","args":{"name":"ai"}})"),
            R"({"ok":true,"value":{"configured":true,"meta":{"provider":"minimax"}}})");
}

TEST_F(UserWritesTest, TheSignInStoresItsSessionAfterTheUserUnlocks) {
  auth::PendingAuthState pending;
  auto sign_in = auth::app_sign_in_env(state_, pending);
  const std::string credential = R"({"kind":"bearer","token":"session-1"})";
  {
    LockedCollection locked;
    prompter_.answer_with({std::nullopt});
    EXPECT_EQ(sign_in->store_session(credential).error(), "keychain is locked: the unlock prompt was dismissed");
    prompter_.answer_with({k_keyring_password});
    EXPECT_TRUE(sign_in->store_session(credential));
    EXPECT_EQ(prompter_.prompts_shown(), 2);
  }
  EXPECT_EQ(store_->read("session").value()->credential_json, credential);
}

}  // namespace
}  // namespace orvex::secrets::testing
