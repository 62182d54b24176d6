/*
 * Drives a Dispatcher with its own small command table and manifest in place of the app's. Each
 * test sends a raw message through DispatcherTest::call(), which waits for the envelope and parses
 * it back to JSON. The handlers count their runs in g_runs, which lets a test prove that a refused
 * message reached none of them. The table spreads the handlers over the main thread and both
 * pools, so answers may arrive on another thread than the one that asked.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/json.hpp>
#include <future>

#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "async/worker_pool.hpp"
#include "result.hpp"

namespace orvex {
namespace {
namespace json = boost::json;

// Atomic because handlers on the pools increment it while the test thread reads it.
std::atomic<int> g_runs{0};

Result<std::string> echo_args(const json::object& args, AppState&) {
  ++g_runs;
  return json::serialize(args);
}
Result<std::string> always_fails(const json::object&, AppState&) {
  ++g_runs;
  return std::unexpected("not_ready: nothing here");
}
// at() throws as long as the arguments hold no "missing" member, so the exception leaves the
// handler after the run was counted.
Result<std::string> throws(const json::object& args, AppState&) {
  ++g_runs;
  return json::serialize(args.at("missing"));
}

// The last field marks a required argument: a null "name" is refused, while a null "note" is
// accepted.
constexpr ArgSpec k_named[] = {{"name", ArgType::string, true}, {"note", ArgType::string, false}};

// "forbidden" and "denied" use a working handler, so a call that slipped past the permission check
// would succeed and raise g_runs.
constexpr CommandSpec k_table[] = {
    {"echo", Runs::on_main_thread, {}, &echo_args},
    {"echo_async", Runs::on_worker_pool, {}, &echo_args},
    {"echo_blocking", Runs::on_blocking_pool, {}, &echo_args},
    {"named", Runs::on_worker_pool, k_named, &echo_args},
    {"fails", Runs::on_main_thread, {}, &always_fails},
    {"throws", Runs::on_worker_pool, {}, &throws},
    {"forbidden", Runs::on_main_thread, {}, &echo_args},
    {"denied", Runs::on_main_thread, {}, &echo_args},
};

// "forbidden" is a defined command with no permission granted. "denied" is both allowed and
// denied, and the deny has to win.
constexpr std::string_view k_manifest = R"({
  "commands": ["echo", "echo_async", "echo_blocking", "named", "fails", "throws", "forbidden", "denied"],
  "capabilities": [{
    "windows": ["main"],
    "permissions": ["allow-echo", "allow-echo-async", "allow-echo-blocking", "allow-named", "allow-fails", "allow-throws",
                    "allow-denied", "deny-denied"]
  }]
})";

class DispatcherTest : public ::testing::Test {
 protected:
  // Dispatches and waits for the one answer, wherever it is given.
  json::value call(std::string_view message) {
    // The promise lives on this stack frame and the callback holds a reference to it, so call()
    // must not return before the answer is in. A message that is never answered blocks here for
    // good, and a second set_value would throw. Nothing runs a main loop meanwhile, so a
    // main-thread command has to answer without one.
    std::promise<std::string> answered;
    auto future = answered.get_future();
    dispatcher_.dispatch(message, [&answered](std::string envelope) { answered.set_value(std::move(envelope)); });
    // Parsing also checks that the envelope is valid JSON, and comparing parsed values makes the
    // order of members irrelevant.
    return json::parse(future.get());
  }
  // Members are initialised in this order: state_ takes the addresses of both pools, and
  // dispatcher_ is built from state_ and permissions_, so it comes last.
  WorkerPool pool_{2};
  WorkerPool blocking_pool_{2};
  AppState state_ = [this] {
    AppState state;
    state.pool = &pool_;
    state.blocking_pool = &blocking_pool_;
    return state;
  }();
  Permissions permissions_ = *Permissions::parse(k_manifest);
  Dispatcher dispatcher_{state_, k_table, permissions_};
};

TEST_F(DispatcherTest, AnswersResultsInAnEnvelopeOnEitherThread) {
  EXPECT_EQ(call(R"({"cmd":"echo","args":{"a":1}})"), json::parse(R"({"ok":true,"value":{"a":1}})"));
  EXPECT_EQ(call(R"({"cmd":"echo_async","args":{"b":[true]}})"), json::parse(R"({"ok":true,"value":{"b":[true]}})"));
  EXPECT_EQ(call(R"({"cmd":"echo_blocking","args":{"c":null}})"), json::parse(R"({"ok":true,"value":{"c":null}})"));
  EXPECT_EQ(call(R"({"cmd":"echo"})"), json::parse(R"({"ok":true,"value":{}})"));
  EXPECT_EQ(call(R"({"cmd":"fails","args":{}})"), json::parse(R"({"ok":false,"error":"not_ready: nothing here"})"));
  EXPECT_EQ(call(R"({"cmd":"named","args":{"name":"x","note":null,"extra":7}})"),
            json::parse(R"({"ok":true,"value":{"name":"x","note":null,"extra":7}})"));
}

// The rows follow the checks in turn: message shape, command name (case-sensitive), permission,
// args being an object, then the single arguments.
TEST_F(DispatcherTest, RefusesBadCallsWithoutRunningAnyCommand) {
  struct Case {
    const char* message;
    const char* error;
  };
  const Case cases[] = {
      {"", "malformed bridge message"},
      {"not json", "malformed bridge message"},
      {"[1,2]", "malformed bridge message"},
      {R"({"args":{}})", "malformed bridge message"},
      {R"({"cmd":7})", "malformed bridge message"},
      {R"({"cmd":"nope","args":{}})", "unknown command \"nope\""},
      {R"({"cmd":"ECHO"})", "unknown command \"ECHO\""},
      {R"({"cmd":"forbidden"})", "command \"forbidden\" is not allowed for this window"},
      {R"({"cmd":"denied"})", "command \"denied\" is not allowed for this window"},
      {R"({"cmd":"echo","args":[1]})", "invalid arguments for command \"echo\": expected an object"},
      {R"({"cmd":"echo","args":"x"})", "invalid arguments for command \"echo\": expected an object"},
      {R"({"cmd":"named","args":{}})", "invalid argument \"name\" for command \"named\": missing, expected a string"},
      {R"({"cmd":"named","args":{"name":null}})",
       "invalid argument \"name\" for command \"named\": expected a string, found null"},
      {R"({"cmd":"named","args":{"name":"x","note":5}})",
       "invalid argument \"note\" for command \"named\": expected a string, found a number"},
  };
  // Reset because other tests in the same process also run handlers.
  g_runs = 0;
  for (const auto& c : cases) {
    auto answer = call(c.message);
    EXPECT_EQ(answer.at("ok"), false) << c.message;
    EXPECT_EQ(answer.at("error"), c.error) << c.message;
  }
  EXPECT_EQ(g_runs.load(), 0);
}

// The answer names the command but carries none of the exception's text. The second call shows
// that the same dispatcher still answers.
TEST_F(DispatcherTest, ACommandThatThrowsAnswersAnErrorAndTheHostCarriesOn) {
  EXPECT_EQ(call(R"({"cmd":"throws","args":{}})").at("error"), "internal error in command \"throws\"");
  EXPECT_EQ(call(R"({"cmd":"echo"})").at("ok"), true);
}

TEST_F(DispatcherTest, ErrorTextsAreEscapedIntoValidJson) {
  auto answer = call(R"({"cmd":"bad\"name\n\u0001"})");
  // The name decodes to a quote, a newline and U+0001. The error text spells these out as visible
  // escapes, and its own quotes and backslashes are escaped again in the envelope.
  EXPECT_EQ(answer.at("error"), "unknown command \"bad\\\"name\\n\\u{1}\"");
}

}  // namespace
}  // namespace orvex
