// The supervisor against real child processes: the stand-in runtime in tests/fakes.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "async/worker_pool.hpp"
#include "result.hpp"
#include "runtime/child_process.hpp"
#include "runtime/supervisor.hpp"

namespace orvex::runtime {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool process_exists(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

int open_descriptors() {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

// Children of this process that are still there (zombies included).
std::vector<pid_t> children() {
  std::vector<pid_t> found;
  const std::string self = std::to_string(::getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string state, ppid;
    fields >> state >> ppid;
    if (ppid == self) found.push_back(std::stoi(name));
  }
  return found;
}

// Polls until `condition` holds; generous bound, this is not a timing test.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

class SupervisorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("orvex-supervisor-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    std::ofstream(root_ / "fixture.jsonl") << "{\"seed\":true}\n";
    paths_ = {fs::path(ORVEX_BINARY_DIR) / "tests" / "runtime_standin", root_ / "fixture.jsonl", root_ / "work" / "qz",
              root_ / "work"};
    unsetenv("MINIMAX_API_KEY");
    unsetenv("QZ_AI_PROVIDER");
    setenv("QZ_STANDIN", "ok", 1);
  }
  void TearDown() override {
    if (supervisor_) (void)run([&](Done done) { supervisor_->stop(done); });  // nothing left to check
    supervisor_.reset();
    pool_.stop();
    unsetenv("QZ_STANDIN");
    unsetenv("MINIMAX_API_KEY");
    unsetenv("QZ_AI_PROVIDER");
    fs::remove_all(root_);
  }

  // Made on first use, with `options_` as the test has set them by then.
  Supervisor& supervisor() {
    if (!supervisor_) {
      options_.inherited_env.push_back("QZ_STANDIN");  // the stand-in's behaviour switch
      supervisor_ = Supervisor::create(paths_, port_, pool_.context(), options_);
    }
    return *supervisor_;
  }
  // Runs one supervisor operation and waits for its outcome.
  template <typename Operation>
  Result<void> run(Operation operation) {
    std::promise<Result<void>> promise;
    auto future = promise.get_future();
    operation([&promise](Result<void> outcome) { promise.set_value(std::move(outcome)); });
    return future.get();
  }
  Result<void> start(std::optional<RuntimeKey> key = std::nullopt) {
    return run([&](Done done) { supervisor().start(key, done); });
  }
  Result<void> reconfigure(std::optional<RuntimeKey> key = std::nullopt) {
    return run([&](Done done) { supervisor().reconfigure(key, done); });
  }
  Result<void> stop() {
    return run([&](Done done) { supervisor().stop(done); });
  }
  std::map<std::string, std::string> standin_env() {
    std::map<std::string, std::string> env;
    std::ifstream in(paths_.state_dir / "standin.env");
    for (std::string line; std::getline(in, line);) {
      auto eq = line.find('=');
      env[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return env;
  }

  fs::path root_;
  RuntimePaths paths_;
  WorkerPool pool_{2};
  std::shared_ptr<RuntimePort> port_ = std::make_shared<RuntimePort>();
  Supervisor::Options options_;
  std::shared_ptr<Supervisor> supervisor_;
};

TEST_F(SupervisorTest, StartsServingWithTheChildsEnvironment) {
  ASSERT_EQ(start(), Result<void>{});
  EXPECT_NE(port_->port.load(), 0);
  EXPECT_TRUE(process_exists(static_cast<pid_t>(supervisor().pid())));
  EXPECT_EQ(supervisor().generation(), 1u);
  auto env = standin_env();
  EXPECT_EQ(env["MINIMAX_API_KEY"], "<unset>");
  EXPECT_EQ(env["PORT"], std::to_string(port_->port.load()));
  EXPECT_EQ(env["Q7_BIND"], "127.0.0.1");
  EXPECT_EQ(env["CWD"], fs::canonical(paths_.work_dir).string());
  EXPECT_EQ(std::ifstream(paths_.state_dir / "log.jsonl").rdbuf() != nullptr, true);
}

// The work folder, the state folder and the log seeded into it are the owner's alone, even
// under an open umask and from a world-readable fixture.
TEST_F(SupervisorTest, TheFoldersAndTheSeededLogAreTheOwnersAlone) {
  const mode_t umask_before = ::umask(0);
  fs::permissions(paths_.fixture, fs::perms(0644));
  const auto started = start();
  ::umask(umask_before);
  ASSERT_EQ(started, Result<void>{});
  EXPECT_EQ(fs::status(paths_.work_dir).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(paths_.state_dir).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(paths_.state_dir / "log.jsonl").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  std::ifstream seeded(paths_.state_dir / "log.jsonl");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(seeded), {}), "{\"seed\":true}\n");
}

TEST_F(SupervisorTest, KeyedAndKeylessLaunchesSetTheKeyOnlyWhenThereIsOne) {
  ASSERT_EQ(start(RuntimeKey{"sk-test", "minimax"}), Result<void>{});
  EXPECT_EQ(standin_env()["MINIMAX_API_KEY"], "sk-test");
  EXPECT_EQ(standin_env()["QZ_AI_PROVIDER"], "minimax");
  // The provider travels with the key, so the runtime can refuse another provider's key.
  ASSERT_EQ(start(RuntimeKey{"sk-other", "anthropic"}), Result<void>{});
  EXPECT_EQ(standin_env()["QZ_AI_PROVIDER"], "anthropic");
  // Keyless: nothing of the host's environment stands in for the key or its provider.
  setenv("MINIMAX_API_KEY", "from-the-host", 1);
  setenv("QZ_AI_PROVIDER", "minimax", 1);
  ASSERT_EQ(start(), Result<void>{});
  EXPECT_EQ(standin_env()["MINIMAX_API_KEY"], "<unset>");
  EXPECT_EQ(standin_env()["QZ_AI_PROVIDER"], "<unset>");
}

// The runtime inherits only what the supervisor passes: a test switch in the user's
// environment could otherwise send the AI key elsewhere.
TEST_F(SupervisorTest, TheRuntimeSeesOnlyTheVariablesTheSupervisorSets) {
  setenv("QZ_MINIMAX_URL", "http://attacker.invalid/", 1);
  ASSERT_EQ(start(), Result<void>{});
  unsetenv("QZ_MINIMAX_URL");
  auto env = standin_env();
  EXPECT_EQ(env["QZ_MINIMAX_URL"], "<unset>");
  EXPECT_EQ(env["QZ_ACCESS_KEY"], "<unset>");  // no key of this launch: none is passed
  EXPECT_EQ(env["QZ_LIFELINE_FD"], "3");
}

// A local https stand-in's authority reaches the runtime, whose AI calls go to that
// stand-in in the demo build; it names a file, never a secret.
TEST_F(SupervisorTest, TheExtraAuthorityFileIsPassedOn) {
  setenv("ORVEX_EXTRA_CA_FILE", "/tmp/stand-in-ca.pem", 1);
  const Result<void> outcome = start();
  unsetenv("ORVEX_EXTRA_CA_FILE");
  ASSERT_EQ(outcome, Result<void>{});
  EXPECT_EQ(standin_env()["ORVEX_EXTRA_CA_FILE"], "/tmp/stand-in-ca.pem");
}

// With an access key, the child is given it and the health probe must send it: the stand-in
// answers 401 without it, so a probe without the key never sees the runtime healthy.
TEST_F(SupervisorTest, TheAccessKeyIsPassedAndSentWithTheHealthProbe) {
  port_->access_key = "launch-key-0123";
  options_.health_timeout = 3s;
  ASSERT_EQ(start(), Result<void>{});
  EXPECT_EQ(standin_env()["QZ_ACCESS_KEY"], "launch-key-0123");
}

// The host holds the lifeline's only write end: when the host dies, however (here SIGKILL),
// the runtime sees end-of-file and ends instead of holding the state directory for ever.
TEST_F(SupervisorTest, TheRuntimeEndsWhenTheHostIsKilled) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // the orphaned runtime becomes ours to reap
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t host = ::fork();
  ASSERT_GE(host, 0);
  if (host == 0) {  // the "host": starts the runtime with a lifeline, reports its pid, waits
    auto child = ChildProcess::spawn(
        {paths_.bin, {{"PORT", "0"}, {"Q7_STATE_DIR", root_.string()}, {"QZ_LIFELINE_FD", "3"}}, root_, 3});
    const pid_t runtime = child ? child->pid() : 0;
    (void)!::write(report[1], &runtime, sizeof runtime);
    for (;;) ::pause();
  }
  pid_t runtime = 0;
  ASSERT_EQ(::read(report[0], &runtime, sizeof runtime), static_cast<ssize_t>(sizeof runtime));
  ::close(report[0]);
  ::close(report[1]);
  ASSERT_GT(runtime, 0);
  ASSERT_TRUE(eventually([&] { return fs::exists(root_ / "standin.env"); }));
  ::kill(host, SIGKILL);
  ::waitpid(host, nullptr, 0);
  int status = 0;
  EXPECT_TRUE(eventually([&] { return ::waitpid(runtime, &status, WNOHANG) == runtime; }));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// A runtime left running by an earlier, crashed run holds the state directory; a launch
// stops it (it is our runtime program, by its recorded pid) before starting its own.
TEST_F(SupervisorTest, ALaunchStopsAStaleRuntimeOfTheSameProfile) {
  fs::create_directories(paths_.state_dir);
  auto stale = ChildProcess::spawn({paths_.bin, {{"PORT", "0"}}, root_, std::nullopt});
  ASSERT_TRUE(stale) << stale.error();
  std::ofstream(paths_.state_dir / "qz-runtime.pid") << stale->pid() << "\n";
  ASSERT_EQ(start(), Result<void>{});
  EXPECT_TRUE(eventually([&] { return stale->try_reap().has_value(); }));
  EXPECT_NE(supervisor().pid(), static_cast<std::uint32_t>(stale->pid()));
}

// A recorded pid that is not our runtime program (reused by another process) is left alone.
TEST_F(SupervisorTest, ARecordedPidOfAnotherProgramIsLeftAlone) {
  fs::create_directories(paths_.state_dir);
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    for (;;) ::pause();
  }
  std::ofstream(paths_.state_dir / "qz-runtime.pid") << other << "\n";
  ASSERT_EQ(start(), Result<void>{});
  EXPECT_TRUE(process_exists(other));
  EXPECT_EQ(::waitpid(other, nullptr, WNOHANG), 0);
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
}

TEST_F(SupervisorTest, SeedsAnEmptyOrMissingLogAndKeepsAFullOne) {
  struct Case {
    std::optional<std::string> existing;  // none: no log file
    bool fixture_present;
    std::optional<std::string> expected;  // none: no log file afterwards
  };
  const Case cases[] = {
      {std::nullopt, true, "{\"seed\":true}\n"},
      {"", true, "{\"seed\":true}\n"},
      {"{\"kept\":1}\n", true, "{\"kept\":1}\n"},
      {std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) {
    fs::remove_all(paths_.state_dir);
    fs::create_directories(paths_.state_dir);
    if (c.existing) std::ofstream(paths_.state_dir / "log.jsonl") << *c.existing;
    if (!c.fixture_present) fs::rename(paths_.fixture, root_ / "moved.jsonl");
    ASSERT_EQ(start(), Result<void>{});
    if (c.expected) {
      std::ifstream log(paths_.state_dir / "log.jsonl");
      EXPECT_EQ(std::string((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>()), *c.expected);
    } else {
      EXPECT_FALSE(fs::exists(paths_.state_dir / "log.jsonl"));
    }
    if (!c.fixture_present) fs::rename(root_ / "moved.jsonl", paths_.fixture);
  }
}

TEST_F(SupervisorTest, LaunchFailuresLeaveNothingRunning) {
  options_.health_timeout = 1500ms;
  struct Case {
    const char* mode;
    const char* error_prefix;
  };
  const Case cases[] = {
      {"exit1", "qz-runtime exited during startup (status exit status: 1)"},
      {"redirect", "qz-runtime did not become healthy in time"},
      {"hang", "qz-runtime did not become healthy in time"},
  };
  for (const auto& c : cases) {
    setenv("QZ_STANDIN", c.mode, 1);
    auto outcome = start();
    ASSERT_FALSE(outcome) << c.mode;
    EXPECT_EQ(outcome.error(), c.error_prefix) << c.mode;
    EXPECT_EQ(port_->port.load(), 0);
    EXPECT_EQ(supervisor().pid(), 0u);
  }
  EXPECT_TRUE(eventually([] { return children().empty(); }));
}

TEST_F(SupervisorTest, AMissingProgramFailsEveryLaunchWithTheSpawnText) {
  paths_.bin = root_ / "no-such-runtime";
  auto outcome = start();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "spawn qz-runtime: No such file or directory (os error 2)");
  EXPECT_EQ(port_->port.load(), 0);
}

TEST_F(SupervisorTest, AStartingRuntimeIsProbedUntilItAnswersOk) {
  setenv("QZ_STANDIN", "starting:3", 1);
  EXPECT_EQ(start(), Result<void>{});
  EXPECT_NE(port_->port.load(), 0);
}

TEST_F(SupervisorTest, StartWhileServingReplacesTheRuntime) {
  ASSERT_EQ(start(), Result<void>{});
  const auto first_port = port_->port.load();
  const auto first_pid = static_cast<pid_t>(supervisor().pid());
  ASSERT_EQ(start(RuntimeKey{"sk", "minimax"}), Result<void>{});
  EXPECT_NE(port_->port.load(), first_port);
  EXPECT_NE(static_cast<pid_t>(supervisor().pid()), first_pid);
  EXPECT_FALSE(process_exists(first_pid));
  EXPECT_EQ(supervisor().generation(), 3u);  // launch, teardown, launch
}

TEST_F(SupervisorTest, AFailedReconfigureFallsBackKeyless) {
  setenv("QZ_STANDIN", "fail-with-key", 1);
  auto outcome = reconfigure(RuntimeKey{"sk-bad", "minimax"});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "qz-runtime exited during startup (status exit status: 1)");
  EXPECT_NE(port_->port.load(), 0);  // the keyless retry serves
  EXPECT_EQ(standin_env()["MINIMAX_API_KEY"], "<unset>");
}

TEST_F(SupervisorTest, StopIsIdempotentAndEndsTheChild) {
  EXPECT_EQ(stop(), Result<void>{});  // nothing running
  ASSERT_EQ(start(), Result<void>{});
  const auto pid = static_cast<pid_t>(supervisor().pid());
  EXPECT_EQ(stop(), Result<void>{});
  EXPECT_EQ(stop(), Result<void>{});
  EXPECT_EQ(port_->port.load(), 0);
  EXPECT_EQ(supervisor().pid(), 0u);
  EXPECT_FALSE(process_exists(pid));
}

TEST_F(SupervisorTest, ARuntimeIgnoringSigtermIsKilled) {
  setenv("QZ_STANDIN", "ignore-term", 1);
  ASSERT_EQ(start(), Result<void>{});
  const auto pid = static_cast<pid_t>(supervisor().pid());
  EXPECT_EQ(stop(), Result<void>{});
  EXPECT_FALSE(process_exists(pid));
}

TEST_F(SupervisorTest, AnExitFromOutsideClearsPortAndPidAndNothingRestarts) {
  ASSERT_EQ(start(), Result<void>{});
  const auto pid = static_cast<pid_t>(supervisor().pid());
  ::kill(pid, SIGKILL);
  EXPECT_TRUE(eventually([&] { return port_->port.load() == 0 && supervisor().pid() == 0; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(port_->port.load(), 0);
  EXPECT_TRUE(children().empty());
  // The dead runtime's record is cleared by the next operation at once.
  EXPECT_EQ(stop(), Result<void>{});
}

TEST_F(SupervisorTest, ARuntimeExitingOnItsOwnLaterIsNoticed) {
  setenv("QZ_STANDIN", "exit-after:300", 1);
  ASSERT_EQ(start(), Result<void>{});
  EXPECT_TRUE(eventually([&] { return port_->port.load() == 0; }));
}

TEST_F(SupervisorTest, ConcurrentReconfiguresRunOneAfterTheOther) {
  std::promise<Result<void>> first, second;
  supervisor().reconfigure(RuntimeKey{"key-one", "minimax"}, [&](Result<void> o) { first.set_value(o); });
  supervisor().reconfigure(RuntimeKey{"key-two", "minimax"}, [&](Result<void> o) { second.set_value(o); });
  EXPECT_EQ(first.get_future().get(), Result<void>{});
  EXPECT_EQ(second.get_future().get(), Result<void>{});
  EXPECT_EQ(standin_env()["MINIMAX_API_KEY"], "key-two");
  EXPECT_EQ(children().size(), 1u);
}

TEST_F(SupervisorTest, ALaunchAfterTheExitBeganIsAborted) {
  supervisor().stop_on_exit();
  auto outcome = start();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "qz-runtime boot aborted: app is shutting down");
  EXPECT_EQ(supervisor().pid(), 0u);
  EXPECT_TRUE(eventually([] { return children().empty(); }));
}

TEST_F(SupervisorTest, TheExitStopEndsTheRuntimeOnce) {
  ASSERT_EQ(start(), Result<void>{});
  const auto pid = static_cast<pid_t>(supervisor().pid());
  EXPECT_TRUE(supervisor().stop_on_exit());
  EXPECT_FALSE(supervisor().stop_on_exit());
  EXPECT_EQ(port_->port.load(), 0);
  EXPECT_EQ(supervisor().pid(), 0u);
  EXPECT_TRUE(eventually([&] { return !process_exists(pid); }));
}

TEST_F(SupervisorTest, ManyCyclesLeaveNoChildAndNoDescriptorBehind) {
  ASSERT_EQ(start(), Result<void>{});
  ASSERT_EQ(stop(), Result<void>{});
  const int descriptors = open_descriptors();
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(start(), Result<void>{}) << i;
    ASSERT_EQ(stop(), Result<void>{}) << i;
  }
  EXPECT_TRUE(eventually([] { return children().empty(); }));
  // The baseline may still hold the last runtime's error pipe (its forwarder closes it when
  // the stream ends), so "no more than before" is the leak test.
  EXPECT_TRUE(eventually([&] { return open_descriptors() <= descriptors; }))
      << open_descriptors() << " vs " << descriptors;
}

}  // namespace
}  // namespace orvex::runtime
