// Actions carried out on a model replayed from a real log file: the references they
// hand out, what a refusal leaves behind, and that the log rebuilds what they applied.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <fstream>
#include <optional>

#include "actions.hpp"
#include "event_log.hpp"
#include "log_file_fixture.hpp"
#include "model.hpp"

namespace qz {
namespace {
namespace json = boost::json;

// prospect-7 is the highest number seen though only two prospects exist; one article.
const std::string k_log =
    R"({"ev":"actor","actor_ref":"owner","name":"Owner"})"
    "\n"
    R"({"ev":"put","kind":"prospects","record":{"id":"prospect-2","name":"Acme"}})"
    "\n"
    R"({"ev":"put","kind":"prospects","record":{"id":"prospect-7","name":"Globex"}})"
    "\n"
    R"({"ev":"put","kind":"articles","record":{"article_ref":"platform-migration","slug":"platform-migration","title":"Platform migration"}})"
    "\n";

// Holds a model and the open log that feeds it, both over one file. Tests change the pair through
// act(), then replay the file into a second Model and compare the two, so whatever never reached
// the log shows up as a difference.
class ActionsOnLog : public LogFileTest {
 protected:
  // The base set-up runs first, because the starting lines are written to the fixture's file and
  // then read back from it.
  void SetUp() override {
    LogFileTest::SetUp();
    write(k_log);
    load(model_);
  }
  // The log is dropped before the base class tears down, so no open EventLog outlives the
  // fixture's own clean-up.
  void TearDown() override {
    log_.reset();
    LogFileTest::TearDown();
  }
  // Opens the file again and replays its lines into the model given, which callers pass fresh. The
  // newly opened log becomes log_, but act() keeps working on model_, so a test that wants to go
  // on from the rebuilt state has to move it there. A failed ASSERT returns from this helper only,
  // not from the test that called it.
  void load(Model& model) {
    // The previous log goes first, so the file is not held by two EventLog objects at once.
    log_.reset();
    auto opened = EventLog::open(file());
    ASSERT_TRUE(opened.has_value()) << opened.error();
    // A warning from the replay fails the test, so a log line that the replay complains about
    // cannot pass unnoticed.
    replay(model, opened->lines, [](const std::string& w) { ADD_FAILURE() << w; });
    log_.emplace(std::move(opened->log));
  }
  // Counts through a stream of its own, so it sees only what has really reached the file, not what
  // the log object may still hold.
  std::size_t lines() const {
    std::ifstream in(file());
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }
  // Acts as "owner", the actor introduced by the first line of k_log. The answer stays serialized
  // text, so comparisons also cover the order of its members.
  std::string act(const std::string& name, const json::object& payload) {
    return carry_out(model_, *log_, json::object{{"name", name}, {"as_actor", "owner"}, {"payload", payload}});
  }

  Model model_;
  std::optional<EventLog> log_;
};

// The reference is pasted in unescaped, which suits plain ones: "prospect-8" gives a result of
// {"created":"prospect-8"}.
std::string created(const std::string& ref) {
  return R"({"status":"ok","error":"","result":{"created":")" + ref + "\"}}";
}
// Built by the JSON library rather than by hand, because the error texts contain quotation marks
// that must be escaped.
std::string refused(const std::string& error) {
  return json::serialize(json::object{{"status", "error"}, {"error", error}, {"result", nullptr}});
}

// The steps are one running sequence on a shared model, not independent cases. Refusals stand
// between two creations on purpose: prospect-8, three refusals, then prospect-9 shows that none of
// them used up a number. Moving or removing a row changes the references expected after it.
TEST_F(ActionsOnLog, CreatesNumberFromTheHighestSeenAndRefusalsUseNoNumberNorLine) {
  // Empty optional fields are accepted as long as the key is there; leaving the key out is
  // refused, as the row without "status" shows.
  const json::object prospect{{"name", "Initech"}, {"org", ""}, {"role", ""}, {"status", ""}};
  auto without = [&](const char* key) {
    json::object p = prospect;
    p.erase(key);
    return p;
  };
  auto with = [&](const char* key, json::value value) {
    json::object p = prospect;
    p[key] = std::move(value);
    return p;
  };
  struct Step {
    std::string action;
    json::object payload;
    std::string answer;
  };
  // The log already holds platform-migration, so "Platform Migration" becomes
  // platform-migration-2, and the padded, punctuated spelling reduces to the same name and becomes
  // -3. A title of punctuation alone leaves nothing to build a name from and falls back to "item".
  const std::vector<Step> steps = {
      {"create-prospect", prospect, created("prospect-8")},
      {"create-prospect", with("name", "  "), refused("create-prospect: input \"name\" is empty")},
      {"create-prospect", without("status"), refused("create-prospect: missing input \"status\"")},
      {"create-prospect", with("role", 3), refused("create-prospect: input \"role\" must be a string")},
      {"create-prospect", prospect, created("prospect-9")},
      {"create-identity",
       {{"name", "Ann"}, {"email", "ann@example.test"}, {"org", ""}, {"role", ""}},
       created("person-1")},
      // Articles are named after their title, and never take a name already used.
      {"create-article",
       {{"title", "Platform Migration"}, {"tldr", ""}, {"article", ""}},
       created("platform-migration-2")},
      {"create-article",
       {{"title", " platform migration! "}, {"tldr", ""}, {"article", ""}},
       created("platform-migration-3")},
      {"create-article", {{"title", "!?"}, {"tldr", ""}, {"article", ""}}, created("item")},
      {"create-article",
       {{"title", ""}, {"tldr", "x"}, {"article", ""}},
       refused("create-article: input \"title\" is empty")},
  };
  for (const auto& step : steps) {
    const auto before = lines();
    const auto answer = act(step.action, step.payload);
    EXPECT_EQ(answer, step.answer) << step.action << " " << json::serialize(step.payload);
    const bool ok = json::parse(answer).at("status") == "ok";
    // An applied action adds exactly one line, a refused one none.
    EXPECT_EQ(lines(), before + (ok ? 1 : 0)) << step.action << " " << json::serialize(step.payload);
  }
  // The stored title loses only its outer spaces; the exclamation mark stays, although the
  // reference drops it.
  EXPECT_EQ(text_of(*model_.find("articles", "platform-migration-3"), "title"), "platform migration!");
}

TEST_F(ActionsOnLog, TheLogRebuildsExactlyWhatTheActionsApplied) {
  // Order matters: conflict-1 exists only after create-conflict, and it is resolved before it is
  // marked corrected. Padded values such as " Acme Ltd " check that trimming happens before the
  // event is logged.
  const std::vector<std::pair<std::string, json::object>> acts = {
      {"create-commitment",
       {{"who", "Ann"}, {"what", "Send the plan"}, {"to", "Bo"}, {"due", "Friday"}, {"status", ""}}},
      {"create-conflict",
       {{"neighbor_article", "Platform migration"},
        {"authored_claim", "10 February"},
        {"contradicting_quote", "17 February"}}},
      {"edit-prospect", {{"prospect_ref", "prospect-2"}, {"name", " Acme Ltd "}, {"org", ""}, {"role", "  "}}},
      {"attach-artifact", {{"prospect_ref", "prospect-7"}, {"raw_content", "From: a@b.test\n\nHello"}}},
      {"resolve-conflict",
       {{"conflict_ref", "conflict-1"}, {"disposition", "supersede-claim"}, {"value", " 3 March "}}},
      {"mark-conflict-corrected", {{"conflict_ref", "conflict-1"}}},
  };
  for (const auto& [action, payload] : acts) {
    auto answer = json::parse(act(action, payload));
    ASSERT_EQ(answer.at("status"), "ok") << action << ": " << json::serialize(answer);
  }
  const auto* commitment = model_.find("commitments", "commitment-1");
  ASSERT_NE(commitment, nullptr);
  EXPECT_EQ(text_of(*commitment, "status"), "open");  // a commitment created without a status is open
  EXPECT_EQ(text_of(*model_.find("prospects", "prospect-2"), "name"), "Acme Ltd");
  EXPECT_EQ(model_.artifacts.at(0).artifact.label, "artifact-000001");  // unlabelled: named by its reference
  EXPECT_EQ(text_of(*model_.find("conflicts", "conflict-1"), "status"), "corrected");

  Model rebuilt;
  load(rebuilt);
  EXPECT_EQ(rebuilt.lists, model_.lists);
  // The counters must come back too, or the next creation after a restart could hand out a
  // reference already in use.
  EXPECT_EQ(rebuilt.counters, model_.counters);
  ASSERT_EQ(rebuilt.artifacts.size(), model_.artifacts.size());
  // The raw text contains line breaks while the log is read line by line, so equality shows that
  // they survive the round trip.
  EXPECT_EQ(rebuilt.artifacts[0].artifact.raw, model_.artifacts[0].artifact.raw);
}

// The owner the app names is an event like any other: checked, logged, replayed; the
// latest one holds.
TEST_F(ActionsOnLog, SetOwnerIsLoggedAndReplayedAndTheLatestHolds) {
  struct Step {
    json::object payload;
    std::string answer;
  };
  // The address comes back trimmed and in lower case, and serves as the owner's reference. The
  // name may be left out, the address may not.
  const std::vector<Step> steps = {
      {{{"email", " Jo.Kim@Owner.test "}, {"name", "Jo Kim"}},
       R"({"status":"ok","error":"","result":{"ref":"jo.kim@owner.test"}})"},
      {{{"name", "Jo"}}, refused("set-owner: missing input \"email\"")},
      {{{"email", "not an address"}}, refused("set-owner: input \"email\" is not an e-mail address")},
      {{{"email", "@owner.test"}}, refused("set-owner: input \"email\" is not an e-mail address")},
      {{{"email", 7}}, refused("set-owner: input \"email\" must be a string")},
      {{{"email", "jo@home.test"}}, R"({"status":"ok","error":"","result":{"ref":"jo@home.test"}})"},
  };
  for (const auto& step : steps) {
    const auto before = lines();
    const auto answer = act("set-owner", step.payload);
    EXPECT_EQ(answer, step.answer) << json::serialize(step.payload);
    const bool ok = json::parse(answer).at("status") == "ok";
    EXPECT_EQ(lines(), before + (ok ? 1 : 0)) << json::serialize(step.payload);
  }
  // The last accepted step replaces the owner as a whole: the first address is gone, and since no
  // name was given "Jo Kim" is not carried over.
  EXPECT_EQ(model_.owner.emails, std::vector<std::string>{"jo@home.test"});
  EXPECT_EQ(model_.owner.name, "");
  Model rebuilt;
  load(rebuilt);
  EXPECT_EQ(rebuilt.owner.emails, model_.owner.emails);
}

// A message read twice (a read resumed after a crash) is attached once: the second attach
// names the first artifact and writes nothing, also after a restart.
TEST_F(ActionsOnLog, AMessageAttachedAgainByItsSourceIdIsTheOneAlreadyAttached) {
  auto attach = [&](const std::string& source) {
    return act("attach-artifact", {{"prospect_ref", "prospect-2"},
                                   {"raw_content", "From: a@b.test\n\nHello"},
                                   {"label", "Hello"},
                                   {"source_id", source}});
  };
  EXPECT_EQ(attach("18c2f0a"), created("artifact-000001"));
  const auto after_first = lines();
  const std::string again =
      R"({"status":"ok","error":"","result":{"created":"artifact-000001","already_attached":true}})";
  EXPECT_EQ(attach("18c2f0a"), again);
  EXPECT_EQ(lines(), after_first);
  EXPECT_EQ(attach(""), created("artifact-000002"));  // without an id every attach is new
  EXPECT_EQ(attach(""), created("artifact-000003"));
  // Moving the rebuilt model into model_ stands for a restart: the next attach can recognise the
  // source id only if the log kept it.
  Model rebuilt;
  load(rebuilt);
  model_ = std::move(rebuilt);
  EXPECT_EQ(attach("18c2f0a"), again);
  // Same text but another id, so it is a new artifact. It gets number 4 because the repeated
  // attaches used none.
  EXPECT_EQ(attach("18c2f0b"), created("artifact-000004"));
  EXPECT_EQ(model_.artifacts.size(), 4u);
}

}  // namespace
}  // namespace qz
