// How the runtime's life is tied to the app's: the lifeline that ends it with the
// app however the app ends, and the pid file the host reads to stop a runtime an
// earlier run left behind.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <sys/stat.h>
#include <sys/wait.h>
#include <csignal>
#include <fstream>
#include <set>
#include <sstream>

#include "runtime_process.hpp"

namespace qz::test {
namespace {
namespace json = boost::json;

std::filesystem::path seeded(const TempDir& dir) {
  auto state = dir.path() / "state";
  std::filesystem::create_directories(state);
  std::filesystem::copy_file(source_path("resources/qz-fixture.jsonl"), state / "log.jsonl");
  return state;
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::set<std::string> prospect_names(const Runtime& runtime) {
  std::set<std::string> names;
  for (const auto& p : list(runtime.get("/api/view").json, "prospects")) names.insert(text(p, "name"));
  return names;
}

TEST(Lifeline, WhenTheAppEndsTheRuntimeStopsAsOnSigtermWithItsStateKept) {
  struct Case {
    std::string what;
    Lifeline lifeline;
  };
  const std::vector<Case> cases = {
      {"the app closes its end", Lifeline::held_by_test},
      {"the app is killed with SIGKILL", Lifeline::held_by_app},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto state = seeded(dir);
    {
      Runtime runtime(state, {}, {.inherit = {}, .lifeline = c.lifeline});
      ASSERT_TRUE(runtime.wait_ready()) << c.what << ": " << runtime.stderr_text();
      auto created = runtime.act("create-prospect",
                                 {{"name", "Made before the app ended"}, {"org", ""}, {"role", ""}, {"status", ""}});
      ASSERT_EQ(text(created.json, "status"), "ok") << c.what << ": " << created.body;
      ASSERT_TRUE(std::filesystem::exists(state / "qz-runtime.pid")) << c.what;

      if (c.lifeline == Lifeline::held_by_test) runtime.cut_lifeline();
      else runtime.kill_app();
      auto status = runtime.wait_exit_bounded();
      ASSERT_TRUE(status.has_value()) << c.what << ": the runtime outlived the app";
      ASSERT_TRUE(WIFEXITED(*status)) << c.what << ": ended by signal " << WTERMSIG(*status);
      EXPECT_EQ(WEXITSTATUS(*status), 0) << c.what;
      EXPECT_NE(runtime.stderr_text().find("the app's lifeline closed: stopping"), std::string::npos)
          << c.what << ": " << runtime.stderr_text();
      EXPECT_FALSE(std::filesystem::exists(state / "qz-runtime.pid")) << c.what << ": a clean exit leaves no pid file";
    }
    Runtime again(state);
    ASSERT_TRUE(again.wait_ready()) << c.what << ": " << again.stderr_text();
    EXPECT_TRUE(prospect_names(again).contains("Made before the app ended")) << c.what;
  }
}

TEST(PidFile, HoldsThePidOfTheRuntimeThatOwnsTheStateAndGoesWithItsCleanExit) {
  TempDir dir;
  auto state = seeded(dir);
  const auto pid_file = state / "qz-runtime.pid";

  // A runtime killed outright leaves its pid behind: that is what the host reads to
  // find a runtime an earlier run left. The next runtime replaces it with its own.
  {
    Runtime stale(state);
    ASSERT_TRUE(stale.wait_ready()) << stale.stderr_text();
    EXPECT_EQ(read_file(pid_file), std::to_string(stale.pid()) + "\n");
    stale.stop(SIGKILL);
    EXPECT_EQ(read_file(pid_file), std::to_string(stale.pid()) + "\n");
  }
  Runtime owner(state);
  ASSERT_TRUE(owner.wait_ready()) << owner.stderr_text();
  EXPECT_EQ(read_file(pid_file), std::to_string(owner.pid()) + "\n");
  EXPECT_FALSE(std::filesystem::exists(state / "qz-runtime.pid.tmp"));

  // A second runtime, refused by the lock, neither writes nor removes it.
  {
    Runtime second(state);
    int status = second.wait_exit();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
  }
  EXPECT_EQ(read_file(pid_file), std::to_string(owner.pid()) + "\n");

  ASSERT_EQ(WEXITSTATUS(owner.stop(SIGTERM)), 0);
  EXPECT_FALSE(std::filesystem::exists(pid_file));
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(state)) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"log.jsonl"});
}

// The state folder holds every message body. Under an open umask, a fresh folder and one
// left readable by an earlier version both end up the owner's alone.
TEST(StateFolder, IsTheOwnersAloneWhetherNewOrLeftOpenBefore) {
  namespace fs = std::filesystem;
  const mode_t umask_before = ::umask(0);
  TempDir dir;
  const auto fresh = dir.path() / "fresh";
  const auto old = seeded(dir);
  fs::permissions(old, fs::perms(0755));
  fs::permissions(old / "log.jsonl", fs::perms(0644));
  std::ofstream(old / "left-behind.jsonl") << "{}\n";
  fs::permissions(old / "left-behind.jsonl", fs::perms(0664));
  for (const auto& state : {fresh, old}) {
    Runtime runtime(state);
    ASSERT_TRUE(runtime.wait_ready()) << runtime.stderr_text();
    EXPECT_EQ(fs::status(state).permissions(), fs::perms::owner_all) << state;
    for (const auto& entry : fs::directory_iterator(state)) {
      EXPECT_EQ(entry.status().permissions(), fs::perms::owner_read | fs::perms::owner_write) << entry.path();
    }
    EXPECT_TRUE(fs::exists(state / "qz-runtime.pid"));
  }
  ::umask(umask_before);
}

}  // namespace
}  // namespace qz::test
