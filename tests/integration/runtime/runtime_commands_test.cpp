// The runtime commands and the auto-start read the "ai" key from the keychain, where one
// call may take up to its 5 s deadline. A stalled keychain must not stall the worker pool,
// which also runs the supervisor, the sign-in listener and every other asynchronous
// command. Against the session's real Secret Service, frozen: run in scripts/with-session.
#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "app/app_state.hpp"
#include "app/command_table.hpp"
#include "app/dispatcher.hpp"
#include "app/permissions.hpp"
#include "app/startup_hooks.hpp"
#include "async/worker_pool.hpp"
#include "log/logging.hpp"
#include "runtime/supervisor.hpp"
#include "secrets/secret_store.hpp"
#include "session.hpp"

namespace orvex {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string k_stalled = R"({"ok":false,"error":"keychain did not answer within 5 s"})";
const std::string k_null = R"({"ok":true,"value":null})";

// What the supervisor's logger wrote while it lives.
class SupervisorLog {
 public:
  SupervisorLog() { log::get("supervisor")->sinks().push_back(sink_); }
  ~SupervisorLog() { std::erase(log::get("supervisor")->sinks(), sink_); }
  std::string text() const {
    std::string joined;
    for (const auto& line : sink_->last_formatted()) joined += line;
    return joined;
  }
  // Polls for a line; a generous bound only keeps a broken run from hanging.
  bool eventually_has(const std::string& line) const {
    for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(20ms)) {
      if (text().find(line) != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ = [] {
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    sink->set_pattern("%l|%v\n");
    return sink;
  }();
};

// The host as the app assembles it: a 2-thread worker pool (what this machine gets), the
// real secret store, the page's command dispatcher, and the supervisor over the stand-in
// runtime.
class RuntimeCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(secrets::testing::secret_service_running()) << "needs a Secret Service: run in scripts/with-session";
    root_ = fs::temp_directory_path() / ("orvex-runtime-commands-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "work");
    std::ofstream(root_ / "fixture.jsonl") << "{\"seed\":true}\n";
    setenv("QZ_RUNTIME_BIN", (fs::path(ORVEX_BINARY_DIR) / "tests" / "runtime_standin").c_str(), 1);
    setenv("QZ_FIXTURE", (root_ / "fixture.jsonl").c_str(), 1);
    setenv("QZ_WORK_DIR", (root_ / "work").c_str(), 1);
    setenv("QZ_STANDIN", "ok", 1);
    state_.pool = &pool_;
    state_.blocking_pool = &blocking_pool_;
    state_.permissions = &Permissions::embedded();
    state_.runtime_port = std::make_shared<RuntimePort>();
    state_.secrets = secrets::SecretStore::create(secrets::make_system_keychain_client());
    // The host's blocking read, as run() wires it (the credentialed fetch uses it on the
    // blocking pool).
    state_.read_credential = [store = state_.secrets](std::string_view name)
        -> std::expected<std::optional<std::string>, std::string> {
      auto stored = store->read(name);
      if (!stored) return std::unexpected(stored.error());
      if (!*stored) return std::nullopt;
      return std::move((*stored)->credential_json);
    };
  }

  void TearDown() override {
    if (state_.runtime) {
      EXPECT_EQ(call(R"({"cmd":"runtime_stop"})"), k_null);
    }
    state_.runtime.reset();
    pool_.stop();
    blocking_pool_.stop();
    state_.secrets.reset();
    for (const char* name : {"QZ_RUNTIME_BIN", "QZ_FIXTURE", "QZ_WORK_DIR", "QZ_STANDIN"}) unsetenv(name);
    fs::remove_all(root_);
  }

  // Sends one message as the page does; `answered` gets the envelope, on whatever thread.
  void dispatch(std::string_view message, std::function<void(std::string)> answered) {
    dispatcher_.dispatch(message, std::move(answered));
  }
  std::string call(std::string_view message) {
    std::promise<std::string> answer;
    dispatch(message, [&](std::string envelope) { answer.set_value(std::move(envelope)); });
    return answer.get_future().get();
  }

  fs::path root_;
  WorkerPool pool_{2};
  WorkerPool blocking_pool_{2};
  AppState state_;
  Dispatcher dispatcher_{state_, command_table(), Permissions::embedded()};
};

TEST_F(RuntimeCommandsTest, AStalledKeychainLeavesTheWorkerPoolFree) {
  SupervisorLog log;
  std::mutex mutex;
  std::vector<std::string> answered;  // the key-reading commands, as they answer
  std::promise<std::string> start, reconfigure;
  auto reading = [&](const char* name, std::promise<std::string>& result) {
    return [&, name](std::string envelope) {
      {
        std::lock_guard lock(mutex);
        answered.push_back(name);
      }
      result.set_value(std::move(envelope));
    };
  };
  {
    secrets::testing::FrozenSecretService frozen;
    // Three reads of "ai" against the frozen keychain: more than the pool has threads.
    hooks::start_runtime_supervisor(state_);
    ASSERT_TRUE(state_.runtime);
    dispatch(R"({"cmd":"runtime_start","args":{"credential":"ai"}})", reading("runtime_start", start));
    dispatch(R"({"cmd":"runtime_reconfigure","args":{"credential":"ai"}})",
             reading("runtime_reconfigure", reconfigure));

    // Other work for the same two workers: a command that reads nothing.
    std::promise<std::vector<std::string>> seen_by_stop;
    std::promise<std::string> stop_log;
    dispatch(R"({"cmd":"runtime_stop"})", [&](std::string envelope) {
      std::lock_guard lock(mutex);
      seen_by_stop.set_value(answered);
      stop_log.set_value(log.text());
      EXPECT_EQ(envelope, k_null);
    });
    EXPECT_EQ(seen_by_stop.get_future().get(), std::vector<std::string>{})
        << "runtime_stop waited for a keychain read to give up";
    EXPECT_EQ(stop_log.get_future().get().find("auto-start"), std::string::npos)
        << "runtime_stop waited for the auto-start's read to give up";

    // Each read runs to the keychain's deadline; its error is the command's answer.
    EXPECT_EQ(start.get_future().get(), k_stalled);
    EXPECT_EQ(reconfigure.get_future().get(), k_stalled);
    EXPECT_TRUE(log.eventually_has(
        "warning|qz-runtime auto-start: could not read 'ai' credential (keychain did not answer within 5 s); "
        "booting keyless\n"));
  }
  EXPECT_TRUE(log.eventually_has("info|qz-runtime auto-started (keyless)\n")) << log.text();
}

}  // namespace
}  // namespace orvex
