// What the store answers when the keychain cannot: locked, frozen, absent, or a call that
// fails abnormally; the start-up clean-up; and that no credential ever leaks.
#include "fixture.hpp"
#include "log/logging.hpp"
#include "system_prompter.hpp"

#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>

#include <future>
#include <random>
#include <sstream>

namespace orvex::secrets::testing {
namespace {

const std::string k_timeout = "keychain did not answer within 5 s";
const std::string k_locked = "keychain is locked";
const std::string k_bearer = R"({"kind":"bearer","token":"k-9"})";
const std::string k_probe = SECRETS_PROBE_BIN;

// Everything logged on the store's and start-up's loggers while it lives.
class LogCapture {
 public:
  // The sink keeps a reference to text_, which is therefore declared before it. The loggers are
  // shared and outlive this object, so the destructor must take the sink off them again, or they
  // would write into a destroyed stream.
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(text_)) {
    // Level, logger and message without a time, so that a test can compare a whole line, such as
    // "warning|startup|...".
    sink_->set_pattern("%l|%n|%v");
    for (const char* target : {"startup", "secrets"}) orvex::log::get(target)->sinks().push_back(sink_);
  }
  ~LogCapture() {
    for (const char* target : {"startup", "secrets"}) std::erase(orvex::log::get(target)->sinks(), sink_);
  }
  std::string text() const { return text_.str(); }

 private:
  std::ostringstream text_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

// Blocks until the clean-up reports back, whether it worked or not. The callback refers to the
// local promise, so returning earlier would leave it dangling.
void clear_probe_and_wait(SecretStore& store) {
  std::promise<void> done;
  clear_stale_probe_secret(store, [&] { done.set_value(); });
  done.get_future().wait();
}

// Stores one item before locking, so that the same calls can be tried on a name that holds
// something and on names that hold nothing. Both must answer "locked": an absent item may not be
// reported as such while the collection can't be read.
TEST_F(SecretStoreTest, ALockedCollectionIsAnErrorNeverAbsent) {
  ASSERT_TRUE(store_->set("ai", k_bearer, {{"provider", "minimax"}}));
  SystemPrompter prompter;  // would unlock at once, were it ever asked
  prompter.answer_with({k_keyring_password});
  {
    LockedCollection locked;
    EXPECT_EQ(store_->read("ai").error(), k_locked) << "a stored item";
    EXPECT_EQ(store_->meta("ai_probe").error(), k_locked) << "nothing stored";
    EXPECT_EQ(status_of(*store_, "session"), "error: " + k_locked);
    EXPECT_EQ(store_->set("session", k_bearer, {}).error(), k_locked) << "a write nobody asked for";
    std::promise<std::string> async_set;
    store_->set_async("session", k_bearer, {}, [&](auto r) { async_set.set_value(r ? "stored" : r.error()); });
    EXPECT_EQ(async_set.get_future().get(), k_locked);
    EXPECT_EQ(store_->remove("ai").error(), k_locked);
    EXPECT_EQ(store_->remove("ai_probe").error(), k_locked);
    clear_probe_and_wait(*store_);
    EXPECT_TRUE(default_collection_locked()) << "only a user's write unlocks (or prompts)";
  }
  // Checked apart from the lock state above: no unlock was tried, and the waiting prompter was
  // never used.
  EXPECT_EQ(counts_->unlocks, 0);
  EXPECT_EQ(prompter.prompts_shown(), 0);
  EXPECT_EQ(status_of(*store_, "session"), R"({"configured":false})") << "nothing was written";
  EXPECT_EQ(status_of(*store_, "ai"), R"({"configured":true,"meta":{"provider":"minimax"}})") << "nothing was removed";
}

TEST_F(SecretStoreTest, AFrozenServiceTimesOutAndTheStoreCarriesOn) {
  ASSERT_TRUE(store_->set("ai", k_bearer, {}));
  {
    // The service thaws at the end of this block, and the same store must then work again without
    // being recreated.
    FrozenSecretService frozen;
    EXPECT_EQ(store_->read("ai").error(), k_timeout);
    EXPECT_EQ(store_->set("session", k_bearer, {}).error(), k_timeout);
  }
  // The metadata tells this write from the one that timed out, which carried none.
  EXPECT_TRUE(store_->set("session", k_bearer, {{"after", "thaw"}}));
  EXPECT_EQ(status_of(*store_, "session"), R"({"configured":true,"meta":{"after":"thaw"}})");
  EXPECT_EQ(store_->read("ai").value()->credential_json, k_bearer);
}

TEST_F(SecretStoreTest, ShuttingDownFailsTheCallsStillQueued) {
  std::promise<std::string> running, queued;
  std::promise<void> started;
  // Runs as the first call begins. The promise can be set only once, which is enough because the
  // second call is dropped before it gets this far.
  counts_->before_call = [&] { started.set_value(); };
  {
    FrozenSecretService frozen;
    store_->read_async("ai", [&](auto r) { running.set_value(r ? "answered" : r.error()); });
    store_->remove_async("session", [&](auto r) { queued.set_value(r ? "answered" : r.error()); });
    // Without this wait the reset could come before the read has begun, and both calls would then
    // be dropped as queued.
    started.get_future().wait();
    store_.reset();  // lets the running call end (at its deadline), drops the other
  }
  EXPECT_EQ(running.get_future().get(), k_timeout);
  EXPECT_EQ(queued.get_future().get(), "secret task failed: the secret store shut down before the call ran");
}

TEST_F(SecretStoreTest, NoSecretServiceOnTheBusAnswersTheLibrarysError) {
  EmptyBus bus;
  // A separate process gets the other bus address, so this test's own session bus stays as it is.
  const auto result = run_process({k_probe, "status", "ai"}, {}, {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  EXPECT_EQ(result.exit_code, 1) << result.output;
  EXPECT_TRUE(result.output.starts_with("error: ")) << result.output;
  EXPECT_NE(result.output.find("org.freedesktop.secrets"), std::string::npos) << result.output;
  // The answer must be the bus error itself, not the deadline running out.
  EXPECT_EQ(result.output.find(k_timeout), std::string::npos) << result.output;
}

TEST_F(SecretStoreTest, AKeychainCallFailingAbnormallyPoisonsTheStore) {
  counts_->before_call = [] { throw std::runtime_error("the keychain client broke"); };
  EXPECT_EQ(store_->read("ai").error(), "secret task failed: the keychain client broke");
  // With the hook gone, the errors below can come only from the poisoned state, not from another
  // throw.
  counts_->before_call = nullptr;
  const int calls = counts_->calls;
  for (const char* name : k_names) {
    EXPECT_EQ(store_->read(name).error(), "secret store lock poisoned");
    EXPECT_EQ(store_->set(name, k_bearer, {}).error(), "secret store lock poisoned");
    EXPECT_EQ(store_->remove(name).error(), "secret store lock poisoned");
  }
  EXPECT_EQ(counts_->calls, calls) << "nothing reaches the keychain once poisoned";
  // The name is checked before the poisoned state, and case counts: "AI" is not "ai".
  EXPECT_EQ(store_->read("AI").error(), R"(unknown secret name "AI")");
}

TEST_F(SecretStoreTest, ARestartClearsTheStagedProbeSecret) {
  ASSERT_TRUE(store_->set("ai_probe", k_bearer, {{"provider", "custom"}, {"endpoint", "https://llm.example"}}));
  ASSERT_TRUE(store_->set("ai", k_bearer, {}));
  // A second process plays the restarted app, while this store stays open to look at the result.
  // Only the staged probe may go; "ai" must survive.
  const auto restart = run_process({k_probe, "startup"});
  EXPECT_EQ(restart.exit_code, 0);
  EXPECT_EQ(restart.output, "") << "a successful clean-up logs nothing";
  EXPECT_EQ(status_of(*store_, "ai_probe"), R"({"configured":false})");
  EXPECT_EQ(status_of(*store_, "ai"), R"({"configured":true,"meta":{}})");
  EXPECT_EQ(run_process({k_probe, "startup"}).exit_code, 0) << "and again with nothing to clear";
}

TEST_F(SecretStoreTest, AFailedStartupCleanUpOnlyLogsAWarning) {
  LogCapture log;
  {
    LockedCollection locked;
    clear_probe_and_wait(*store_);
  }
  // The whole text is compared, so a second line or another level would fail too.
  EXPECT_EQ(log.text(), "warning|startup|could not clear a stale 'ai_probe' staging secret at startup: " + k_locked +
                            "\n");
}

// Puts a unique token through successful, locked, dismissed, invalid, corrupt, frozen and poisoned
// calls, then searches the collected texts and the log for it.
TEST_F(SecretStoreTest, ACanaryCredentialNeverLeaves) {
  std::random_device random;
  const std::string canary = "canary-" + std::to_string(random()) + "-" + std::to_string(random());
  const std::string credential = R"({"kind":"bearer","token":")" + canary + R"("})";
  LogCapture log;
  std::vector<std::string> texts;  // every answer and error text produced below
  // Keeps error texts only; a success adds nothing, which the count at the end relies on.
  auto keep = [&](const auto& result) {
    if (!result) texts.push_back(result.error());
  };

  for (const char* name : k_names) {
    keep(store_->set(name, credential, {{"provider", "minimax"}}));
    texts.push_back(status_of(*store_, name));
  }
  {
    SystemPrompter prompter;  // the user dismisses every unlock prompt
    // One dismissal for each name, as only the ask_user write in the loop below may prompt.
    prompter.answer_with({std::nullopt, std::nullopt, std::nullopt});
    LockedCollection locked;
    for (const char* name : k_names) {
      keep(store_->set(name, credential, {}));
      keep(store_->set(name, credential, {}, SecretStore::WhenLocked::ask_user));
      texts.push_back(status_of(*store_, name));
      keep(store_->remove(name));
    }
    clear_probe_and_wait(*store_);
  }
  keep(store_->set("AI", credential, {}));
  keep(store_->set("ai", credential + "x", {}));  // not JSON
  // Cutting the last two characters removes the closing quote and brace: the JSON is broken, but
  // the canary is still whole.
  store_raw_item("session", credential.substr(0, credential.size() - 2));  // a corrupt item holding the canary
  texts.push_back(status_of(*store_, "session"));
  {
    FrozenSecretService frozen;
    keep(store_->set("ai", credential, {}));
  }
  const auto restart = run_process({k_probe, "status", "ai"});
  texts.push_back(restart.output);
  // Poisoned, with the failing call holding the credential.
  counts_->before_call = [] { throw std::runtime_error("client failure"); };
  keep(store_->set("ai", credential, {}));
  keep(store_->read("ai"));

  // With three names: 3 statuses, then 4 texts for each name while locked (12), then 7 single
  // ones, from the "AI" write to the poisoned read. A call that wrongly succeeded would lower the
  // sum.
  EXPECT_EQ(texts.size(), 22u) << "every failing call above failed";
  for (const auto& text : texts) EXPECT_EQ(text.find(canary), std::string::npos) << text;
  // An empty log would pass the search below without proving anything.
  EXPECT_NE(log.text(), "") << "the failed clean-up was logged";
  EXPECT_EQ(log.text().find(canary), std::string::npos) << log.text();
  // The credential is still there for the host's own readers.
  counts_->before_call = nullptr;
  // store_ is poisoned for good, so a new store reads the item. The writes after the first loop
  // failed or carried the same credential, so the first value must still be there.
  auto fresh = SecretStore::create(make_system_keychain_client());
  EXPECT_EQ(fresh->read("ai").value()->credential_json, credential);
}

}  // namespace
}  // namespace orvex::secrets::testing
