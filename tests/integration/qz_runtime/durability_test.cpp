// The event log: what was acknowledged survives kill -9, a torn or damaged line is
// skipped, and a replay rebuilds exactly the model that was served.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <sys/wait.h>
#include <atomic>
#include <csignal>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "runtime_process.hpp"

namespace qz::test {
namespace {
namespace json = boost::json;

// Runs the real runtime process on a temporary state directory, drives it through its API and
// checks what a later process makes of the log.jsonl an earlier one left. State passes between
// processes through that directory alone, so the first Runtime is ended before its successor
// starts; two at once are refused, as the last test shows. The helpers look at the result from two
// sides: the raw lines of the log, and the prospect names the process serves after its replay.
std::vector<std::string> log_lines(const std::filesystem::path& state) {
  std::ifstream in(state / "log.jsonl");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Reads the names from the served view, so it shows the model the process rebuilt and not the text
// of the log. Being a set, it tells which names exist, not their order or how often they occur.
std::set<std::string> prospect_names(const Runtime& runtime) {
  std::set<std::string> names;
  for (const auto& p : list(runtime.get("/api/view").json, "prospects")) names.insert(text(p, "name"));
  return names;
}

// Creates the parent directory first, because ofstream does not. Binary mode writes the bytes as
// given, which matters for the case made of zero bytes.
void write_file(const std::filesystem::path& file, const std::string& content) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out << content;
}

const std::string k_seed =
    R"({"ev":"catalogue","runtime":"qz-runtime","version":1})"
    "\n"
    R"({"ev":"actor","actor_ref":"owner","name":"Owner"})"
    "\n"
    R"({"ev":"put","kind":"prospects","record":{"id":"prospect-1","name":"Kept","org":"","role":"","status":"prospect"}})"
    "\n";

TEST(Durability, KillNineDuringActsLosesNothingAcknowledged) {
  TempDir dir;
  auto state = dir.path() / "state";
  std::set<std::string> acknowledged;
  {
    Runtime runtime(state);
    ASSERT_TRUE(runtime.wait_ready()) << runtime.stderr_text();
    std::mutex mutex;
    std::atomic<bool> halt{false};
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
      // t is captured by value because the loop changes it while the threads run. It keeps names
      // distinct between senders, as i does within one sender.
      senders.emplace_back([&, t] {
        for (int i = 0; !halt.load(); ++i) {
          std::string name = "sender " + std::to_string(t) + " act " + std::to_string(i);
          auto reply =
              runtime.act("create-prospect", {{"name", name}, {"org", ""}, {"role", ""}, {"status", "prospect"}});
          if (reply.status == 0) return;  // the runtime is gone
          // A name counts once its ok reply has arrived. A request cut off by the kill may or may
          // not be in the log, and the test accepts either.
          if (text(reply.json, "status") == "ok") {
            std::lock_guard lock(mutex);
            acknowledged.insert(name);
          }
        }
      });
    }
    for (;;) {
      {
        // Four threads insert into the set, so even its size is read under the lock.
        std::lock_guard lock(mutex);
        if (acknowledged.size() >= 150) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Killed while the four senders still have requests in flight.
    int status = runtime.stop(SIGKILL);
    EXPECT_TRUE(WIFSIGNALED(status));
    halt = true;
    // The lambdas hold references to runtime, mutex and acknowledged, so the threads must end
    // before this block does. After the joins the set is read without the lock.
    for (auto& s : senders) s.join();
  }
  Runtime again(state);
  ASSERT_TRUE(again.wait_ready()) << again.stderr_text();
  auto names = prospect_names(again);
  for (const auto& name : acknowledged) EXPECT_TRUE(names.contains(name)) << name << " was acknowledged but is lost";
  // The log stays readable: after the restart every line is one JSON object.
  for (const auto& line : log_lines(state)) EXPECT_TRUE(json::parse(line).is_object()) << line;
}

TEST(Durability, DamagedLinesAreSkippedWithAWarningAndTheLogStaysUsable) {
  struct Case {
    std::string name;
    std::string log;
    std::string warning;
    // The two defaults fit a log without attached messages: the new message becomes
    // artifact-000001 and is the single one of "Kept".
    std::string artifact_ref = "artifact-000001";  // of the next attached message
    std::uint64_t artifacts = 1;                   // of "Kept" after that
  };
  const std::string attached =
      R"({"ev":"artifact","artifact_ref":"artifact-000001","prospect_ref":"prospect-1","label":"a","raw_content":"one"})"
      "\n";
  const std::vector<Case> cases = {
      {"torn last line", k_seed + R"({"ev":"put","kind":"prospects","record":{"id":"prospect-2","na)",
       "log.jsonl: skipped a torn last line (62 bytes without a line feed)"},
      {"torn line of zero bytes", k_seed + std::string(12, '\0'), "log.jsonl: skipped a torn last line (12 bytes"},
      {"damaged line in the middle",
       R"({"ev":"catalogue"})"
       "\nnot json at all\n" +
           k_seed.substr(k_seed.find('\n') + 1),
       "log.jsonl line 2: syntax error; skipped"},
      {"event of an unknown kind",
       k_seed + R"({"ev":"put","kind":"spaceships","record":{"id":"x"}})"
                "\n",
       "log.jsonl line 4: unknown kind; skipped"},
      {"damaged message line between two attached ones",
       k_seed + attached +
           R"({"ev":"artifact","artifact_ref":"artifact-000002","prospect_ref":"prospect-1","la)"
           "\n" +
           R"({"ev":"artifact","artifact_ref":"artifact-000003","prospect_ref":"prospect-1","label":"c","raw_content":"three"})"
           "\n",
       "log.jsonl line 5: ", "artifact-000004", 3},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto state = dir.path() / "state";
    write_file(state / "log.jsonl", c.log);
    {
      Runtime runtime(state);
      ASSERT_TRUE(runtime.wait_ready()) << c.name << ": " << runtime.stderr_text();
      EXPECT_NE(runtime.stderr_text().find(c.warning), std::string::npos) << c.name << ": " << runtime.stderr_text();
      EXPECT_EQ(prospect_names(runtime), std::set<std::string>{"Kept"}) << c.name;
      auto added =
          runtime.act("create-prospect", {{"name", "Added"}, {"org", ""}, {"role", ""}, {"status", "prospect"}});
      EXPECT_EQ(text(added.json, "status"), "ok") << c.name << ": " << added.body;
      // The torn case breaks off inside a record with the id prospect-2. The skipped line does not
      // use up that reference, so the new prospect gets it.
      EXPECT_EQ(text(added.json.at("result"), "created"), "prospect-2") << c.name;
      auto message =
          runtime.act("attach-artifact", {{"prospect_ref", "prospect-1"}, {"raw_content", "new"}, {"label", "new"}});
      EXPECT_EQ(text(message.json, "status"), "ok") << c.name << ": " << message.body;
      EXPECT_EQ(text(message.json.at("result"), "created"), c.artifact_ref) << c.name;
      runtime.stop(SIGTERM);
    }
    auto lines = log_lines(state);
    ASSERT_FALSE(lines.empty());
    // json::parse throws on malformed text, so an event glued to the torn fragment would fail the
    // test here.
    EXPECT_TRUE(json::parse(lines.back()).is_object()) << c.name << ": the new event starts a fresh line";
    Runtime again(state);
    ASSERT_TRUE(again.wait_ready()) << again.stderr_text();
    EXPECT_EQ(prospect_names(again), (std::set<std::string>{"Kept", "Added"})) << c.name;
    EXPECT_EQ(again.stderr_text().find("already attached"), std::string::npos) << c.name << ": " << again.stderr_text();
    for (const auto& p : list(again.get("/api/view").json, "prospects")) {
      if (text(p, "name") == "Kept") {
        // For the last case this is 3: messages 1 and 3 from the log and the new message 4.
        EXPECT_EQ(p.at("artifacts").to_number<std::uint64_t>(), c.artifacts) << c.name;
      }
    }
  }
}

TEST(Durability, ReplayRebuildsExactlyWhatWasServed) {
  TempDir dir;
  auto state = dir.path() / "state";
  std::filesystem::create_directories(state);
  std::filesystem::copy_file(source_path("resources/qz-fixture.jsonl"), state / "log.jsonl");
  std::string view;
  std::string stats;
  {
    Runtime runtime(state);
    ASSERT_TRUE(runtime.wait_ready()) << runtime.stderr_text();
    attach_all(runtime, sample_mailbox());
    ASSERT_EQ(text(runtime.post("/api/recognize", "").json, "status"), "ok");
    auto conflicts = list(runtime.get("/api/view").json, "conflicts");
    ASSERT_FALSE(conflicts.empty());
    auto resolved = runtime.act("resolve-conflict", {{"conflict_ref", text(conflicts.front(), "conflict_ref")},
                                                     {"disposition", "supersede-claim"},
                                                     {"value", "Platform migration: cut-over date 17 February"}});
    ASSERT_EQ(text(resolved.json, "status"), "ok") << resolved.body;
    // Both answers are kept as raw text, so the comparison after the restart is byte for byte and
    // covers the order of records too. They are read after the conflict is resolved, so the
    // attached messages, the findings and the owner's decision all have to come back from the log.
    view = runtime.get("/api/view").body;
    stats = runtime.get("/api/stats").body;
    runtime.stop(SIGTERM);
  }
  Runtime again(state);
  ASSERT_TRUE(again.wait_ready()) << again.stderr_text();
  EXPECT_EQ(again.get("/api/view").body, view);
  EXPECT_EQ(again.get("/api/stats").body, stats);
  EXPECT_EQ(again.stderr_text().find(" warning "), std::string::npos) << again.stderr_text();
}

TEST(Durability, ASecondRuntimeOnTheSameStateDirectoryRefusesToStart) {
  TempDir dir;
  auto state = dir.path() / "state";
  write_file(state / "log.jsonl", k_seed);
  Runtime first(state);
  ASSERT_TRUE(first.wait_ready()) << first.stderr_text();
  Runtime second(state);
  // This process is expected to give up by itself, so the test waits for its exit and not for
  // readiness.
  int status = second.wait_exit();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(second.stderr_text().find("the state directory is in use by another qz-runtime"), std::string::npos)
      << second.stderr_text();
  // The refused start must leave the runtime that owns the directory serving.
  EXPECT_EQ(first.get("/api/health").body, R"({"status":"ok"})");
}

}  // namespace
}  // namespace qz::test
