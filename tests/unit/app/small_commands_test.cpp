/*
 * Checks how the app picks its cloud sign-in address, opens external URLs and shows desktop
 * notifications. The address tests go through a temporary config file and an environment variable,
 * which outlive a single case and so are set or cleared anew for each one. The other tests pass a
 * recording shell to the command and compare the result it returns with the calls that reached the
 * shell. That comparison separates a refusal made by the command itself, which leaves the records
 * empty, from a failure reported by the shell, which leaves one entry.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <boost/json.hpp>

#include "app/app_state.hpp"
#include "app/cloud_config.hpp"
#include "app/commands/open_external.hpp"
#include "app/commands/show_notification.hpp"
#include "result.hpp"
#include "shell/shell.hpp"

namespace orvex {
namespace {
namespace fs = std::filesystem;

class CloudAuthUrl : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's folder.
    dir_ = fs::temp_directory_path() / ("orvex-cloud-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    // A value inherited from the developer's or CI environment would win over the file and change
    // the results.
    unsetenv("CLOUD_AUTH_URL");
  }
  void TearDown() override {
    unsetenv("CLOUD_AUTH_URL");
    fs::remove_all(dir_);
  }
  fs::path file_with(const std::string& text) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is returned. Opening it truncates, so a second call replaces the
    // earlier text.
    std::ofstream(dir_ / "gate.config.json") << text;
    return dir_ / "gate.config.json";
  }
  fs::path dir_;
};

TEST_F(CloudAuthUrl, EnvironmentWinsWhenSetAndNotEmptyElseTheFilesStringMember) {
  struct Case {
    const char* file;         // nullptr: no file
    const char* environment;  // nullptr: unset
    std::optional<std::string> expected;
  };
  // A variable set to "" counts as unset, so the second row falls back to the file. An empty
  // string in the file is returned as it is, while a number, an array, invalid JSON or invalid
  // UTF-8 gives no address.
  const Case cases[] = {
      {nullptr, nullptr, std::nullopt},
      {R"({"CLOUD_AUTH_URL":"https://file.example"})", "", "https://file.example"},
      {R"({"CLOUD_AUTH_URL":"https://file.example"})", "https://env.example", "https://env.example"},
      {nullptr, "https://env.example", "https://env.example"},
      {R"({"CLOUD_AUTH_URL":42})", nullptr, std::nullopt},
      {R"({"CLOUD_AUTH_URL":""})", nullptr, ""},
      {R"({"OTHER":"x"})", nullptr, std::nullopt},
      {"not json", nullptr, std::nullopt},
      {"[\"https://file.example\"]", nullptr, std::nullopt},
      {"{\"CLOUD_AUTH_URL\":\"\xff\"}", nullptr, std::nullopt},  // not UTF-8
  };
  for (const auto& c : cases) {
    std::optional<fs::path> file;
    // For a null entry the optional stays empty, which is how the resolver is told that there is
    // no file.
    if (c.file) file = file_with(c.file);
    if (c.environment) setenv("CLOUD_AUTH_URL", c.environment, 1);
    else unsetenv("CLOUD_AUTH_URL");
    EXPECT_EQ(resolve_cloud_auth_url(file), c.expected) << (c.file ? c.file : "(no file)");
    // Removing a file that does not exist is no error here, so the rows without a file need no
    // special case.
    fs::remove(dir_ / "gate.config.json");
  }
}

TEST_F(CloudAuthUrl, IsReadAfreshOnEveryCall) {
  auto file = file_with(R"({"CLOUD_AUTH_URL":"https://one.example"})");
  EXPECT_EQ(resolve_cloud_auth_url(file), "https://one.example");
  // Rewrites the same path, so a resolver that kept its first answer for that path would still
  // return the address ending in one.example.
  file_with(R"({"CLOUD_AUTH_URL":"https://two.example"})");
  EXPECT_EQ(resolve_cloud_auth_url(file), "https://two.example");
}

// Records what would have been opened, shown and sent to the page.
class RecordingShell : public shell::Shell {
 public:
  int run(shell::ShellEvents) override { return 0; }
  Result<void> create_main_window(const shell::WindowSpec&) override { return {}; }
  Result<void> create_status_icon(shell::StatusIconSpec) override { return {}; }
  void show_main() override { ++shown_main; }
  void quit() override {}
  void emit_all(std::string_view event, std::string payload) override { events.emplace_back(event, payload); }
  // Records the request before answering, so a notification that the service fails to show is
  // still counted. The callback runs inside this call, which lets show() below read the answer
  // without an event loop.
  void notify(shell::NotificationSpec spec, std::function<void(Result<void>)> done) override {
    notifications.push_back(std::move(spec));
    if (notify_error.empty()) done({});
    else done(std::unexpected(notify_error));
  }
  shell::PageChannel channel(std::uint64_t) override { return {}; }
  Result<void> open_uri(const std::string& uri) override {
    // Recorded before the failure check, so a failed opening still leaves one entry.
    opened.push_back(uri);
    if (uri == "https://fails.example") return std::unexpected("no handler for this address");
    return {};
  }
  std::vector<std::string> opened;
  std::vector<shell::NotificationSpec> notifications;
  std::string notify_error;  // what the notification service answers; empty: it shows it
  int shown_main = 0;
  std::vector<std::pair<std::string, std::string>> events;
};

TEST(OpenExternal, OnlyTextsBeginningWithHttpsAreHandedToTheDesktop) {
  struct Case {
    const char* url;
    const char* error;  // empty: opened
  };
  const Case cases[] = {
      {"https://example.com/path?q=1", ""},
      {"https://", ""},
      {"https://fails.example", "no handler for this address"},
      {"http://example.com", "refused: only https URLs may be opened"},
      {"HTTPS://example.com", "refused: only https URLs may be opened"},
      {"mailto:someone@example.com", "refused: only https URLs may be opened"},
      {"https:/", "refused: only https URLs may be opened"},
      {"", "refused: only https URLs may be opened"},
      {" https://example.com", "refused: only https URLs may be opened"},
  };
  for (const auto& c : cases) {
    RecordingShell shell;
    auto opened = open_external_url(shell, c.url);
    if (*c.error) {
      ASSERT_FALSE(opened) << c.url;
      EXPECT_EQ(opened.error(), c.error);
      // An https address with an expected error was handed over and failed there, so one entry
      // must exist. Other errors must come from the check made before the shell is called.
      if (std::string_view(c.url).starts_with("https://")) EXPECT_EQ(shell.opened.size(), 1u);
      else EXPECT_TRUE(shell.opened.empty()) << c.url;
    } else {
      EXPECT_TRUE(opened) << c.url;
      EXPECT_EQ(shell.opened, std::vector<std::string>{c.url});
    }
  }
}

Result<std::string> show(AppState& state, const std::string& summary, const std::string& body,
                         const std::string& route) {
  boost::json::object args{{"summary", summary}, {"body", body}, {"route", route}};
  std::optional<Result<std::string>> answer;
  // The lambda writes to a local variable by reference, so it must run before show() returns.
  commands::show_notification(args, state, [&](Result<std::string> result) { answer = std::move(result); });
  EXPECT_TRUE(answer.has_value()) << "answered at once by the recording shell";
  return answer.value_or(std::unexpected("no answer"));
}

TEST(ShowNotification, ShowsOnlyShortTextsThatOpenAPathOfTheApp) {
  struct Case {
    std::string summary, body, route;
    const char* service_error;  // what the notification service answers; empty: shown
    const char* error;          // empty: shown
  };
  const std::string refused_route = "refused: a notification opens a path of the app";
  // The overlong rows use 201 characters for the summary, 1001 for the body and 201 for the route,
  // counting its leading slash. Routes starting with "//" or "/\" are refused although they begin
  // with a slash, as is one containing a newline.
  const Case cases[] = {
      {"2 items need you today", "You owe Ada the launch deck", "/briefing", "", ""},
      {"1 item needs you today", "", "/", "", ""},
      {"", "body", "/briefing", "", "refused: a notification needs a summary"},
      {std::string(201, 'x'), "", "/briefing", "", "refused: a notification's text is too long"},
      {"s", std::string(1001, 'x'), "/briefing", "", "refused: a notification's text is too long"},
      {"s", "", "briefing", "", refused_route.c_str()},
      {"s", "", "", "", refused_route.c_str()},
      {"s", "", "https://example.com/briefing", "", refused_route.c_str()},
      {"s", "", "//example.com/briefing", "", refused_route.c_str()},
      {"s", "", "/\\example.com", "", refused_route.c_str()},
      {"s", "", "/brief\ning", "", refused_route.c_str()},
      {"s", "", "/" + std::string(200, 'x'), "", refused_route.c_str()},
      {"s", "", "/briefing", "no desktop notification service answered", "no desktop notification service answered"},
  };
  for (const auto& c : cases) {
    RecordingShell shell;
    shell.notify_error = c.service_error;
    AppState state;
    state.shell = &shell;
    auto answer = show(state, c.summary, c.body, c.route);
    // True when the request should get past the command's own checks. The last row expects an
    // error and still counts as checked, because that error comes from the service after the shell
    // was called.
    const bool checked = std::string_view(c.error).empty() || !std::string_view(c.service_error).empty();
    if (*c.error) {
      ASSERT_FALSE(answer) << c.route;
      EXPECT_EQ(answer.error(), c.error) << c.route;
    } else {
      ASSERT_TRUE(answer) << answer.error();
      // Success carries no data, so the answer is the JSON text null.
      EXPECT_EQ(*answer, "null");
    }
    ASSERT_EQ(shell.notifications.size(), checked ? 1u : 0u) << c.route;
    if (checked) {
      EXPECT_EQ(shell.notifications[0].summary, c.summary);
      EXPECT_EQ(shell.notifications[0].body, c.body);
    }
  }
}

TEST(ShowNotification, AClickShowsTheWindowAndTellsThePageWhereToGo) {
  RecordingShell shell;
  AppState state;
  state.shell = &shell;
  ASSERT_TRUE(show(state, "1 item needs you today", "Reply to Grace", "/briefing"));
  ASSERT_EQ(shell.notifications.size(), 1u);
  EXPECT_EQ(shell.shown_main, 0);
  EXPECT_TRUE(shell.events.empty());

  // Stands in for the user's click. The zero counts above show that displaying the notification
  // neither raises the window nor sends an event.
  shell.notifications[0].on_activate();
  EXPECT_EQ(shell.shown_main, 1);
  ASSERT_EQ(shell.events.size(), 1u);
  EXPECT_EQ(shell.events[0].first, "notification-activated");
  // Comparing parsed values keeps the test independent of spacing in the payload.
  EXPECT_EQ(boost::json::parse(shell.events[0].second), boost::json::parse(R"({"route":"/briefing"})"));
}

}  // namespace
}  // namespace orvex
