// The model and the event log together on a real file: what the model refuses
// never reaches the log, and references stay unique across skipped lines.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <fstream>
#include <sstream>

#include "event_log.hpp"
#include "log_file_fixture.hpp"
#include "model.hpp"

namespace qz {
namespace {
namespace json = boost::json;

// Three attached messages, the second one's line cut short by damage, and one open conflict.
const std::string k_log =
    R"({"ev":"actor","actor_ref":"owner","name":"Owner"})"
    "\n"
    R"({"ev":"put","kind":"prospects","record":{"id":"prospect-1","name":"Acme"}})"
    "\n"
    R"({"ev":"artifact","artifact_ref":"artifact-000001","prospect_ref":"prospect-1","label":"one","raw_content":"first"})"
    "\n"
    R"({"ev":"artifact","artifact_ref":"artifact-000002","prospect_ref":"prospect-1","la)"
    "\n"
    R"({"ev":"artifact","artifact_ref":"artifact-000003","prospect_ref":"prospect-1","label":"three","raw_content":"third"})"
    "\n"
    R"({"ev":"put","kind":"conflicts","record":{"conflict_ref":"conflict-1","authored_claim":"x","status":"open"}})"
    "\n";

// Starts each test from a log on disk that has already been replayed into a model, with the log
// still open for appending. Tests can then compare three things after a commit: the model, the
// file's bytes and the warnings from replay.
class ModelOnLog : public LogFileTest {
 protected:
  void SetUp() override {
    LogFileTest::SetUp();
    write(k_log);
    auto opened = EventLog::open(file());
    ASSERT_TRUE(opened.has_value()) << opened.error();
    // Replay must run before the log is moved out, while the opened result is still whole. The
    // callback collects the complaint about the damaged line instead of failing, since skipping
    // that line is expected.
    replay(model_, opened->lines, [this](const std::string& w) { warnings_.push_back(w); });
    log_.emplace(std::move(opened->log));
  }
  void TearDown() override {
    // The log is destroyed before the base fixture's teardown runs, so it is no longer open on the
    // file by then. This is also why it is held in an optional.
    log_.reset();
    LogFileTest::TearDown();
  }
  std::string content() const { return read(); }

  Model model_;
  std::optional<EventLog> log_;
  std::vector<std::string> warnings_;
};

// The damaged line leaves two artifacts, numbered 1 and 3. Counting them would propose
// artifact-000003 again, which is taken; going by the highest number seen gives artifact-000004.
TEST_F(ModelOnLog, NewArtifactReferencesFollowTheHighestSeenNotTheCount) {
  ASSERT_EQ(warnings_.size(), 1u);
  // Line numbers in warnings start at 1: the actor, the prospect and the first artifact come
  // before the damaged line. Only the prefix is compared, leaving the wording of the parse error
  // free.
  EXPECT_EQ(warnings_[0].rfind("log.jsonl line 4: ", 0), 0u) << warnings_[0];
  ASSERT_EQ(model_.artifacts.size(), 2u);

  auto ref = model_.next_artifact_ref();
  EXPECT_EQ(ref, "artifact-000004");
  auto attached = commit(model_, *log_,
                         json::object{{"ev", "artifact"},
                                      {"artifact_ref", ref},
                                      {"prospect_ref", "prospect-1"},
                                      {"label", "four"},
                                      {"raw_content", "fourth"}});
  ASSERT_TRUE(attached.has_value()) << attached.error();
  EXPECT_EQ(model_.artifacts.size(), 3u);
  // Attaching artifact-000004 must move the highest number seen, so the next reference is one
  // further on.
  EXPECT_EQ(model_.next_artifact_ref(), "artifact-000005");
}

// Commits a series of invalid events and checks after each that neither side changed: an event the
// model refuses must not be written, or the next replay would meet it again.
TEST_F(ModelOnLog, ARefusedEventLeavesTheLogByteIdenticalAndTheModelUnchanged) {
  struct Case {
    std::string event;
    std::string error;
  };
  // Each event breaks one rule, and the exact error text shows that it was refused for that reason
  // and not by an earlier check.
  const std::vector<Case> cases = {
      {R"({"ev":"artifact","artifact_ref":"artifact-000003","prospect_ref":"prospect-1","label":"again","raw_content":"x"})",
       "event refused: artifact \"artifact-000003\" is already attached"},
      {R"({"ev":"artifact","prospect_ref":"prospect-1","raw_content":"x"})",
       "event refused: artifact without \"artifact_ref\""},
      {R"({"ev":"edit","kind":"prospects","ref":"prospect-9","fields":{"name":"B"}})",
       "event refused: edit of an unknown record"},
      {R"({"ev":"edit","kind":"prospects","ref":"prospect-1","fields":"name=B"})",
       "event refused: edit without a fields object"},
      {R"({"ev":"put","kind":"spaceships","record":{"id":"x"}})", "event refused: unknown kind"},
      {R"({"ev":"put","kind":"prospects","record":{"name":"No id"}})", "event refused: put of a record without \"id\""},
      {R"({"ev":"resolve","conflict_ref":"conflict-7","disposition":"uphold-claim"})",
       "event refused: unknown conflict"},
      {R"({"ev":"corrected","conflict_ref":"conflict-7"})", "event refused: unknown conflict"},
      // Its record would have been merged before the bad "local" list was reached.
      {R"({"ev":"recognized","records":[{"kind":"identities","record":{"identity_ref":"person:a@b.test","name":"A"}}],"local":[7],"remote":[]})",
       "event refused: recognized without its local and remote lists of references"},
      {R"({"ev":"recognized","records":["identities"],"local":[],"remote":[]})",
       "event refused: recognized with a record entry that is not an object"},
      {R"({"ev":"launch","what":"rocket"})", "event refused: unknown event type \"launch\""},
  };
  // Taken once, before the loop, so every refusal is compared with the same starting bytes.
  const auto before = content();
  for (const auto& c : cases) {
    auto done = commit(model_, *log_, json::parse(c.event).as_object());
    ASSERT_FALSE(done.has_value()) << c.event;
    EXPECT_EQ(done.error(), c.error) << c.event;
    EXPECT_EQ(content(), before) << c.event;
    EXPECT_EQ(model_.artifacts.size(), 2u) << c.event;
    EXPECT_TRUE(model_.lists["identities"].empty()) << c.event;
    EXPECT_EQ(text_of(*model_.find("prospects", "prospect-1"), "name"), "Acme") << c.event;
  }
  // The log still takes an event after the refusals, on the line after the last one.
  ASSERT_TRUE(
      commit(model_, *log_,
             json::parse(R"({"ev":"edit","kind":"prospects","ref":"prospect-1","fields":{"name":"B"}})").as_object()));
  auto after = content();
  // The old bytes must survive as an exact prefix, so the accepted edit was appended and nothing
  // was rewritten. What follows the prefix is then parsed as a single JSON event.
  ASSERT_EQ(after.substr(0, before.size()), before);
  EXPECT_EQ(json::parse(after.substr(before.size())).at("fields").at("name"), "B");
}

}  // namespace
}  // namespace qz
