/*
 * Feeds raw bridge messages to a Dispatcher over a small command table and compares the JSON
 * envelopes that come back. call() blocks until the answer arrives, so the same checks serve
 * commands run on the main thread and on the worker pool.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <future>

#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "async/worker_pool.hpp"

namespace orvex {
namespace {
namespace json = boost::json;

CommandResult echo_args(const json::object& args, AppState&) { return json::serialize(args); }
CommandResult always_fails(const json::object&, AppState&) { return std::unexpected("not_ready: nothing here"); }
// at() throws for an absent key, which gives the dispatcher an exception to turn into an answer.
CommandResult throws(const json::object& args, AppState&) { return json::serialize(args.at("missing")); }

constexpr CommandSpec k_table[] = {
    {"echo", Runs::on_main_thread, &echo_args},
    {"echo_async", Runs::on_worker_pool, &echo_args},
    {"fails", Runs::on_main_thread, &always_fails},
    {"throws", Runs::on_worker_pool, &throws},
};

class DispatcherTest : public ::testing::Test {
 protected:
  // Dispatches and waits for the one answer, wherever it is given.
  json::value call(std::string_view message) {
    // The callback holds a reference to this local promise; waiting in get() keeps it alive until
    // the answer is set. A dispatch that never answered would hang here.
    std::promise<std::string> answered;
    auto future = answered.get_future();
    dispatcher_.dispatch(message, [&answered](std::string envelope) { answered.set_value(std::move(envelope)); });
    return json::parse(future.get());
  }
  // Declaration order matters: state_ takes the pool's address and dispatcher_ is built from
  // state_.
  WorkerPool pool_{2};
  AppState state_{nullptr, &pool_, nullptr};
  Dispatcher dispatcher_{state_, k_table};
};

TEST_F(DispatcherTest, AnswersResultsInAnEnvelopeOnEitherThread) {
  EXPECT_EQ(call(R"({"cmd":"echo","args":{"a":1}})"), json::parse(R"({"ok":true,"value":{"a":1}})"));
  EXPECT_EQ(call(R"({"cmd":"echo_async","args":{"b":[true]}})"), json::parse(R"({"ok":true,"value":{"b":[true]}})"));
  EXPECT_EQ(call(R"({"cmd":"echo"})"), json::parse(R"({"ok":true,"value":{}})"));
  EXPECT_EQ(call(R"({"cmd":"fails","args":{}})"), json::parse(R"({"ok":false,"error":"not_ready: nothing here"})"));
}

TEST_F(DispatcherTest, RejectsBadInputWithoutRunningAnything) {
  struct Case {
    const char* message;
    const char* error;
  };
  // The last case passes every check and does run its handler; the answer names the command but
  // not the exception's text.
  const Case cases[] = {
      {"", "malformed bridge message"},
      {"not json", "malformed bridge message"},
      {"[1,2]", "malformed bridge message"},
      {R"({"args":{}})", "malformed bridge message"},
      {R"({"cmd":7})", "malformed bridge message"},
      {R"({"cmd":"nope","args":{}})", "unknown command \"nope\""},
      {R"({"cmd":"ECHO"})", "unknown command \"ECHO\""},
      {R"({"cmd":"echo","args":[1]})", "invalid arguments for command \"echo\": expected an object"},
      {R"({"cmd":"echo","args":"x"})", "invalid arguments for command \"echo\": expected an object"},
      {R"({"cmd":"throws","args":{}})", "internal error in command \"throws\""},
  };
  for (const auto& c : cases) {
    auto answer = call(c.message);
    EXPECT_EQ(answer.at("ok"), false) << c.message;
    EXPECT_EQ(answer.at("error"), c.error) << c.message;
  }
}

TEST_F(DispatcherTest, ErrorTextsAreEscapedIntoValidJson) {
  // The name decodes to a quote and a real newline. Parsing the envelope removes one layer of
  // escaping, so the backslashes expected below are part of the error text itself.
  auto answer = call(R"({"cmd":"bad\"name\n"})");
  EXPECT_EQ(answer.at("error"), "unknown command \"bad\\\"name\\n\"");
}

}  // namespace
}  // namespace orvex
