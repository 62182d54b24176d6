// The sign-in end to end through the command `auth_begin`: orvex-devcloud as
// the cloud account service (https, its own CA), a scripted browser in place of
// the desktop's default browser, the real loopback listener, the real keychain
// (inside scripts/with-session) and the host log written to a file. Cases that
// need the cloud to answer the token requests in unusual ways use a scripted
// plain-HTTP cloud instead.
#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <boost/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "app/app_state.hpp"
#include "app/cloud_config.hpp"
#include "app/commands/auth_begin.hpp"
#include "async/worker_pool.hpp"
#include "auth/loopback/listener.hpp"
#include "auth/pending_auth.hpp"
#include "auth/pkce.hpp"
#include "http/server.hpp"
#include "log/logging.hpp"
#include "result.hpp"
#include "scripted_browser.hpp"
#include "secrets/secret_store.hpp"
#include "shell/shell.hpp"
#include "url/form_urlencoded.hpp"
#include "url/url.hpp"

// posix_spawn takes the child's environment as an argument. Passing this one lets orvex-devcloud
// inherit the environment of the test program.
extern char** environ;

namespace orvex {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using testing::ScriptedBrowser;

// The host log of this test program: one file for every case.
const fs::path& host_log_file() {
  // The static initializer runs once, so logging is set up by whichever call comes first. The
  // process id in the path keeps test programs running at the same time apart.
  static const fs::path file = [] {
    fs::path dir = fs::temp_directory_path() / ("orvex-auth-flow-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    log::setup({dir / "orvex.log"});
    return dir / "orvex.log";
  }();
  return file;
}

// Reads the whole file anew on each call. The text includes what earlier cases in this process
// logged, so a search can match their lines too.
std::string host_log_text() {
  std::ifstream in(host_log_file());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The desktop around the app: the default browser is the scripted one (the test
// visits what was opened), the window and the page are recorded.
class Desktop final : public shell::Shell {
 public:
  int run(shell::ShellEvents) override { return 0; }
  Result<void> create_main_window(const shell::WindowSpec&) override { return {}; }
  Result<void> create_status_icon(shell::StatusIconSpec) override { return {}; }
  void show_main() override {
    std::lock_guard lock(mutex);
    ++shown;
  }
  void quit() override {}
  void emit_all(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex);
    events.emplace_back(event, std::move(payload_json));
  }
  shell::PageChannel channel(std::uint64_t) override { return {}; }
  // Reports success for any URI. The https-only refusal that some cases expect must therefore be
  // raised before the shell is called.
  Result<void> open_uri(const std::string& uri) override {
    std::lock_guard lock(mutex);
    opened.push_back(uri);
    return {};
  }
  void notify(shell::NotificationSpec, std::function<void(Result<void>)> done) override {
    // The callback runs at once, inside notify, and not later from another thread.
    done(std::unexpected("no notification service here"));
  }

  // Guards the three records below. The recording overrides take it to write, and last_opened and
  // signed_in_events take it to read.
  std::mutex mutex;
  int shown = 0;
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<std::string> opened;
};

// orvex-devcloud as a child process, with a state directory of its own.
class Devcloud {
 public:
  // Starts the child and blocks until it has printed both its URL and its CA file, or until its
  // output ends. After an early end the missing values stay empty.
  explicit Devcloud(std::vector<std::string> flags) {
    // The process id separates concurrent test programs, and the counter separates instances
    // within this one.
    state_dir_ = fs::temp_directory_path() /
                 ("orvex-devcloud-test-" + std::to_string(::getpid()) + "-" + std::to_string(++count_));
    std::vector<std::string> args{DEVCLOUD_BIN, "--state-dir", state_dir_.string()};
    args.insert(args.end(), flags.begin(), flags.end());
    std::vector<char*> argv;
    // argv points into the strings of args, so args must be complete before this loop and must
    // outlive the spawn.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child in this order: its standard output becomes the write end of the
    // pipe, then it drops the read end it has no use for.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    EXPECT_EQ(posix_spawn(&pid_, DEVCLOUD_BIN, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    FILE* lines = ::fdopen(out[0], "r");
    char line[4096];
    // The parent has closed its own copy of the write end, so if the child exits early this loop
    // sees end-of-file instead of blocking forever.
    while (std::fgets(line, sizeof line, lines)) {
      std::string text(line);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      // 15 is the length of "CLOUD_AUTH_URL=" and 20 that of "ORVEX_EXTRA_CA_FILE=", so substr
      // leaves just the value. The two lines may come in either order.
      if (text.starts_with("CLOUD_AUTH_URL=")) url_ = text.substr(15);
      if (text.starts_with("ORVEX_EXTRA_CA_FILE=")) ca_file_ = text.substr(20);
      if (!url_.empty() && !ca_file_.empty()) break;
    }
    // This also closes out[0], so nothing the child prints later is read.
    std::fclose(lines);
  }
  ~Devcloud() {
    // kill with pid -1, the initial value, would signal every process this user may signal.
    // Waiting for the child to end also means it no longer writes to the directory removed below.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    // The error_code overload reports a failed removal without throwing from the destructor.
    std::error_code ignored;
    fs::remove_all(state_dir_, ignored);
  }
  const std::string& url() const { return url_; }
  const std::string& ca_file() const { return ca_file_; }

 private:
  static inline int count_ = 0;
  pid_t pid_ = -1;
  fs::path state_dir_;
  std::string url_, ca_file_;
};

// Decodes the query into a map: "?mode=signin&scope=profile+email" gives mode "signin" and scope
// "profile email". A URL that doesn't parse gives an empty map, and of a repeated name the last
// value stays.
std::map<std::string, std::string> query_of(const std::string& url) {
  std::map<std::string, std::string> fields;
  auto parsed = url::Url::parse(url);
  if (!parsed) return fields;
  std::string search = parsed->search();
  if (!search.empty()) search.erase(0, 1);
  for (auto& [name, value] : url::parse_form_urlencoded(search)) fields[name] = value;
  return fields;
}

std::uint16_t port_of(const std::string& url) { return url::Url::parse(url)->port_or_default().value_or(0); }

// True just for ECONNREFUSED, meaning nothing listens on that loopback port. A connection that
// succeeds, or fails in another way, gives false.
bool refuses_connections(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // errno is read before the close below, which could overwrite it.
  const bool refused =
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno == ECONNREFUSED;
  ::close(fd);
  return refused;
}

// SetUp wires an AppState to the recording desktop, two worker pools and the real keychain. The
// pending attempt and the environment variables belong to the whole process, so TearDown has to
// clear them for the next case.
class SignInFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    // Called for its side effect: logging goes to the file before a command can log anything.
    host_log_file();
    store = secrets::SecretStore::create(secrets::make_system_keychain_client());
    // The keychain outlives a case and the process, so a leftover session could make later checks
    // pass or fail wrongly. The assertion also needs the removal of an absent entry to count as
    // success.
    ASSERT_TRUE(store->remove("session").has_value());
    state.shell = &desktop;
    state.pool = &pool;
    state.blocking_pool = &blocking;
    state.secrets = store;
  }
  void TearDown() override {
    // The attempt left pending must not outlive this test's worker pool.
    std::optional<auth::PendingAuth> left;
    // Moves the attempt out of the process-wide slot while the lock is held. The guard ends with
    // this statement, so the listener is cancelled after the lock is released.
    if (auto guard = commands::process_pending_auth().lock()) left = std::exchange(guard->slot(), std::nullopt);
    if (left && left->listener) left->listener->cancel();
    ::unsetenv("CLOUD_AUTH_URL");
    ::unsetenv("ORVEX_EXTRA_CA_FILE");
  }

  // Without a CA file, ORVEX_EXTRA_CA_FILE stays as it is. TearDown unsets both variables.
  void use_cloud(const std::string& url, const std::string& ca_file = {}) {
    ::setenv("CLOUD_AUTH_URL", url.c_str(), 1);
    if (!ca_file.empty()) ::setenv("ORVEX_EXTRA_CA_FILE", ca_file.c_str(), 1);
  }

  // Calls the command the way a page would, with JSON arguments. Success is the JSON text "null".
  Result<std::string> auth_begin(std::string mode) {
    return commands::auth_begin(json::object{{"mode", std::move(mode)}}, state);
  }

  std::string last_opened() {
    std::lock_guard lock(desktop.mutex);
    return desktop.opened.empty() ? std::string() : desktop.opened.back();
  }
  // Counts just the events whose name is "signed-in" and whose payload is the text "null", so an
  // event with another payload would show up as a missing one.
  std::size_t signed_in_events() {
    std::lock_guard lock(desktop.mutex);
    return std::count_if(desktop.events.begin(), desktop.events.end(), [](const auto& event) {
      return event == std::pair<std::string, std::string>("signed-in", "null");
    });
  }
  bool pending() {
    auto guard = commands::process_pending_auth().lock();
    return guard && guard->slot().has_value();
  }
  // Returns nullopt both when nothing is stored and when the read fails, but a failed read also
  // fails the test. A case that expects no session therefore can't pass on a broken keychain. The
  // stored form is checked too: empty meta, and exactly the members "kind" and "token".
  std::optional<std::string> stored_session_token() {
    auto stored = store->read("session");
    EXPECT_TRUE(stored.has_value()) << stored.error();
    if (!stored || !*stored) return std::nullopt;
    EXPECT_TRUE((*stored)->meta.empty());
    json::value credential = json::parse((*stored)->credential_json);
    EXPECT_EQ(credential.at("kind"), "bearer");
    EXPECT_EQ(credential.get_object().size(), 2u);
    return std::string(credential.at("token").get_string());
  }

  WorkerPool pool{2};
  WorkerPool blocking{2};
  Desktop desktop;
  std::shared_ptr<secrets::SecretStore> store;
  // Holds raw pointers to the members above, so it must stay declared after them in order to be
  // destroyed first.
  AppState state;
};

TEST_F(SignInFlow, SignsInThroughTheBrowserAndStoresTheSession) {
  for (std::string mode : {"signin", "signup"}) {
    SCOPED_TRACE(mode);
    Devcloud cloud({"--auto-approve"});
    // The extra slash must not reach the result: the authorize URL is expected to have a single
    // slash between the base and "authorize".
    use_cloud(cloud.url() + "/", cloud.ca_file());
    ASSERT_TRUE(store->remove("session").has_value());
    // The desktop is shared by both rounds of the loop, so the second round has to compare with a
    // count taken at its start.
    const std::size_t events_before = signed_in_events();

    ASSERT_EQ(auth_begin(mode), Result<std::string>("null"));
    const std::string authorize = last_opened();
    ASSERT_TRUE(authorize.starts_with(cloud.url() + "/authorize/begin?response_type=code&client_id=orvex-desktop&"))
        << authorize;
    auto query = query_of(authorize);
    EXPECT_EQ(query["mode"], mode);
    EXPECT_EQ(query["scope"], "profile email");
    // query_of has already decoded the value, so the raw URL is searched to make sure the space is
    // sent as "+" and not as "%20".
    EXPECT_NE(authorize.find("&scope=profile+email&"), std::string::npos);
    EXPECT_EQ(query["redirect_uri"],
              "http://127.0.0.1:" + std::to_string(port_of(query["redirect_uri"])) + "/callback");
    EXPECT_TRUE(pending());

    auto hops = ScriptedBrowser(cloud.ca_file()).visit(authorize);
    // The hops are the authorize page, the loopback callback and the cloud's landing page. The
    // first two redirect.
    ASSERT_EQ(hops.size(), 3u);
    EXPECT_EQ(hops[0].status, 302);
    EXPECT_TRUE(hops[0].location.starts_with(query["redirect_uri"] + "?code="));
    EXPECT_EQ(hops[1].status, 302);
    EXPECT_EQ(hops[2].url, cloud.url() + "/authorized");
    EXPECT_EQ(hops[2].status, 200);

    // Nothing waits here, so the event, the emptied slot and the stored session must all be in
    // place by the time visit returns.
    EXPECT_EQ(signed_in_events(), events_before + 1);
    EXPECT_FALSE(pending());
    auto token = stored_session_token();
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(token->size(), 43u);
    // The listener has ended: its port is free again.
    EXPECT_TRUE(refuses_connections(port_of(query["redirect_uri"])));
    // The session token must not appear in the host log.
    EXPECT_EQ(host_log_text().find(*token), std::string::npos);
  }
  std::lock_guard lock(desktop.mutex);
  // The window is brought up once per completed sign-in, and the loop made two.
  EXPECT_EQ(desktop.shown, 2);
}

TEST_F(SignInFlow, RefusesABadModeBeforeAnything) {
  use_cloud("https://127.0.0.1:9/");
  // These cover a difference in case, an empty value and a value containing a quote.
  for (std::string mode : {"SignIn", "", "sign\"in"}) {
    auto answer = auth_begin(mode);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(),
              "invalid mode: " + std::string(mode == "sign\"in" ? "\"sign\\\"in\"" : "\"" + mode + "\"") +
                  " (expected \"signin\" or \"signup\")");
  }
  EXPECT_TRUE(desktop.opened.empty());
  EXPECT_FALSE(pending());
}

TEST_F(SignInFlow, WithoutACloudUrlNothingStarts) {
  ::setenv("CLOUD_AUTH_URL", "", 1);  // empty counts as unset; the build tree's
                                      // config file may still name one
  if (resolve_cloud_auth_url()) GTEST_SKIP() << "a configuration file names a cloud URL";
  EXPECT_EQ(auth_begin("signin"), Result<std::string>(std::unexpected("cloud auth url not configured")));
  // The failure comes before an attempt is put in the slot.
  EXPECT_FALSE(pending());
}

TEST_F(SignInFlow, AnInvalidCloudUrlIsRefusedWithItsParserText) {
  use_cloud("https://exa mple.test//");
  auto answer = auth_begin("signin");
  ASSERT_FALSE(answer.has_value());
  // Both trailing slashes are gone from the URL in the message, so they are trimmed before
  // parsing. What follows the colon is the parser's own text and is left open here.
  EXPECT_TRUE(answer.error().starts_with("invalid cloud auth url \"https://exa mple.test\": ")) << answer.error();
  EXPECT_TRUE(desktop.opened.empty());
  EXPECT_FALSE(pending());
}

TEST_F(SignInFlow, ASecondAttemptClosesTheFirstListenerAtOnce) {
  Devcloud cloud({"--auto-approve"});
  use_cloud(cloud.url(), cloud.ca_file());
  ASSERT_EQ(auth_begin("signin"), Result<std::string>("null"));
  const std::string first = last_opened();
  ASSERT_EQ(auth_begin("signin"), Result<std::string>("null"));
  const std::string second = last_opened();
  ASSERT_NE(first, second);

  // Checked without waiting: the first listener must be closed by the time the second auth_begin
  // returns.
  EXPECT_TRUE(refuses_connections(port_of(query_of(first)["redirect_uri"])));
  ScriptedBrowser browser(cloud.ca_file());
  auto late = browser.visit(first);
  // The cloud still answers the first URL with its redirect, and the second hop is the failed
  // connection to the closed port.
  ASSERT_EQ(late.size(), 2u);
  EXPECT_EQ(late[1].status, 0);  // the browser cannot reach the closed port

  // The late visit must not have disturbed the newer attempt, which still completes and gives the
  // single event.
  auto hops = browser.visit(second);
  EXPECT_EQ(hops.back().url, cloud.url() + "/authorized");
  EXPECT_EQ(signed_in_events(), 1u);
  EXPECT_TRUE(stored_session_token().has_value());
}

TEST_F(SignInFlow, CancelOnTheAuthorizePageLandsOnTheFailurePage) {
  Devcloud cloud({});  // the page waits for a decision
  use_cloud(cloud.url(), cloud.ca_file());
  ASSERT_EQ(auth_begin("signin"), Result<std::string>("null"));
  ScriptedBrowser browser(cloud.ca_file());
  // get fetches one page and leaves redirects alone, while visit follows them to the end.
  auto page = browser.get(last_opened());
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("Continue as Demo User"), std::string::npos);
  EXPECT_NE(page.body.find(">Cancel<"), std::string::npos);
  constexpr std::string_view field = "name=\"request\" value=\"";
  const auto at = page.body.find(field);
  ASSERT_NE(at, std::string::npos);
  // Takes the 43 characters right after the opening quote of the value. They identify this
  // authorization when the decision is sent.
  const std::string request = page.body.substr(at + field.size(), 43);

  // The decision leads through the loopback callback, which is how the host learns of the refusal
  // and ends the attempt before the landing page is shown.
  auto hops = browser.visit(cloud.url() + "/authorize/decide?request=" + request + "&decision=cancel");
  EXPECT_EQ(hops.back().url, cloud.url() + "/authorized?error=access_denied");
  EXPECT_EQ(hops.back().status, 200);
  EXPECT_FALSE(pending());
  EXPECT_EQ(signed_in_events(), 0u);
  EXPECT_FALSE(stored_session_token().has_value());
  EXPECT_NE(host_log_text().find("sign-in callback failed: authorization "
                                 "server returned access_denied"),
            std::string::npos);
}

// Callbacks a browser (or anything else on this machine) might send to the
// listener.
TEST_F(SignInFlow, CallbacksThatAreNotTheAnswerLeaveTheAttemptOpen) {
  Devcloud cloud({"--auto-approve"});
  use_cloud(cloud.url(), cloud.ca_file());
  ASSERT_EQ(auth_begin("signin"), Result<std::string>("null"));
  auto query = query_of(last_opened());
  const std::string callback = query["redirect_uri"];
  const std::string state_value = query["state"];
  ScriptedBrowser browser(cloud.ca_file());
  // In turn: a wrong state with a code, a wrong state with an error, the right state with an empty
  // code, a code without state, the right state alone, and an error without state. Each gets a 404
  // and must not use up the attempt.
  for (std::string stray : std::vector<std::string>{"?state=forged&code=abc", "?state=forged&error=access_denied",
                                                    "?state=" + state_value + "&code=", "?code=abc",
                                                    "?state=" + state_value, "?error=access_denied"}) {
    SCOPED_TRACE(stray);
    EXPECT_EQ(browser.get(callback + stray).status, 404);
    EXPECT_TRUE(pending());
  }
  // The same attempt is then completed normally, which shows that the stray requests left its
  // state and listener intact.
  auto hops = browser.visit(last_opened());
  EXPECT_EQ(hops.back().url, cloud.url() + "/authorized");
  EXPECT_EQ(signed_in_events(), 1u);
}

TEST_F(SignInFlow, ErrorCallbacksWithTheRightStateEndTheAttempt) {
  Devcloud cloud({"--auto-approve"});
  use_cloud(cloud.url(), cloud.ca_file());
  struct Case {
    std::string error, landing;
  };
  // access_denied reaches the landing page by its own name, while temporarily_unavailable is shown
  // as server_error.
  for (const Case& c : {Case{"access_denied", "/authorized?error=access_denied"},
                        Case{"temporarily_unavailable", "/authorized?error=server_error"}}) {
    SCOPED_TRACE(c.error);
    ASSERT_EQ(auth_begin("signin"), Result<std::string>("null"));
    auto query = query_of(last_opened());
    auto hop =
        ScriptedBrowser(cloud.ca_file()).get(query["redirect_uri"] + "?error=" + c.error + "&state=" + query["state"]);
    EXPECT_EQ(hop.status, 302);
    EXPECT_EQ(hop.location, cloud.url() + c.landing);
    EXPECT_FALSE(pending());
  }
  EXPECT_EQ(signed_in_events(), 0u);
}

TEST_F(SignInFlow, TwoIdenticalCallbacksAtOnceSignInOnce) {
  Devcloud cloud({"--auto-approve"});
  use_cloud(cloud.url(), cloud.ca_file());
  ASSERT_EQ(auth_begin("signin"), Result<std::string>("null"));
  ScriptedBrowser browser(cloud.ca_file());
  // get stops at the cloud's redirect, so its location is the complete callback URL, ready to be
  // sent twice.
  const std::string callback = browser.get(last_opened()).location;  // the code, not yet delivered
  auto first = std::async(std::launch::async, [&] { return browser.get(callback); });
  // A POST counts as a callback as well, so either request may win.
  auto second = std::async(std::launch::async, [&] { return browser.get(callback, "POST"); });
  std::vector<long> statuses{first.get().status, second.get().status};
  std::sort(statuses.begin(), statuses.end());
  // The winner gets the redirect and the other one a 404. Sorting makes the comparison independent
  // of which came first.
  EXPECT_EQ(statuses, (std::vector<long>{302, 404}));
  EXPECT_EQ(signed_in_events(), 1u);
  EXPECT_TRUE(stored_session_token().has_value());
}

TEST_F(SignInFlow, AnHttpCloudUrlLeavesTheAttemptPendingAndOpensNothing) {
  use_cloud("http://127.0.0.1:9");
  EXPECT_EQ(auth_begin("signin"), Result<std::string>(std::unexpected("refused: only https URLs may be opened")));
  EXPECT_TRUE(desktop.opened.empty());
  // The attempt is stored before the browser is asked to open the URL, and the refusal doesn't
  // remove it. The scripted-cloud cases below depend on this.
  EXPECT_TRUE(pending());
}

// A cloud whose token endpoints answer as each case scripts; plain HTTP, so the
// authorize page is never opened (the attempt stays pending) and the test
// delivers the callback.
struct ScriptedCloud {
  struct Seen {
    std::string path, content_type, body;
  };
  // Port 0 lets the system pick a free one. The handler captures this, so the object must stay at
  // its address while the server runs.
  explicit ScriptedCloud(WorkerPool& pool, http::Response token, http::Response native) {
    auto server = http::Server::listen(
        pool.context(), "127.0.0.1", 0, [this, token, native](http::Request request, http::Respond respond) {
          {
            // The handler may run on a pool thread while the test thread reads seen. The lock is
            // released before the answer goes out.
            std::lock_guard lock(mutex);
            seen.push_back({std::string(request.path()), request.header("Content-Type"), request.body});
          }
          // Any path that doesn't end in the OAuth token path gets the native answer. ends_with
          // also allows a base path such as "/gate" in front.
          respond(request.path().ends_with("/api/auth/oauth2/token") ? token : native);
        });
    port = (*server)->port();
    this->server = std::move(*server);
  }
  std::mutex mutex;
  std::vector<Seen> seen;
  // Declared after mutex and seen, so it is destroyed before the data its handler uses.
  std::unique_ptr<http::Server> server;
  std::uint16_t port = 0;
};

// The HTTP status of an answer doesn't settle the outcome: a 400 that carries an access token goes
// on, and a 200 that carries an error fails.
TEST_F(SignInFlow, OnlyTheTokenAnswersBodiesDecide) {
  struct Case {
    std::string name;
    http::Response token, native;
    std::string landing;  // after the cloud base
    std::string logged;   // "" = success
  };
  const std::vector<Case> cases{
      {"400 with an access token proceeds",
       {400, "application/json", R"({"access_token":"acc-1"})"},
       {200, "application/json", R"({"token":"sess-400-ok-1"})"},
       "/authorized",
       ""},
      {"200 with an error fails",
       {200, "application/json", R"({"error":"invalid_grant","error_description":"used"})"},
       {200, "application/json", R"({"token":"never"})"},
       "/authorized?error=server_error",
       "sign-in callback failed: token endpoint returned invalid_grant: used"},
      {"not JSON",
       {200, "text/plain", "nope"},
       {200, "application/json", "{}"},
       "/authorized?error=server_error",
       "sign-in callback failed: invalid token response: "},
      {"no access token",
       {200, "application/json", R"({"access_token":7})"},
       {200, "application/json", "{}"},
       "/authorized?error=server_error",
       "sign-in callback failed: token response missing access_token"},
      {"native error",
       {200, "application/json", R"({"access_token":"acc-2"})"},
       {500, "application/json", R"({"error":"denied"})"},
       "/authorized?error=server_error",
       "sign-in callback failed: native token endpoint returned denied: "},
      {"native without token",
       {200, "application/json", R"({"access_token":"acc-3"})"},
       {200, "application/json", R"({"token":null})"},
       "/authorized?error=server_error",
       "sign-in callback failed: native-token response missing token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(store->remove("session").has_value());
    ScriptedCloud cloud(pool, c.token, c.native);
    // The base has a path of its own, so the checks below show that "/gate" is kept in the
    // endpoint and landing URLs while the trailing slashes are dropped.
    const std::string base = "http://127.0.0.1:" + std::to_string(cloud.port) + "/gate";
    use_cloud(base + "///");
    // This failure is the setup: the refused http URL leaves a pending attempt and a running
    // listener.
    ASSERT_EQ(auth_begin("signin"), Result<std::string>(std::unexpected("refused: only https URLs may be opened")));
    std::string state_value, verifier;
    std::uint16_t port = 0;
    {
      // No authorize URL was opened, so the state, verifier and port come straight from the slot.
      // The block releases the lock before the callback is sent, because handling the callback
      // empties the same slot.
      auto guard = commands::process_pending_auth().lock();
      ASSERT_TRUE(guard && guard->slot());
      state_value = guard->slot()->state;
      verifier = guard->slot()->verifier;
      port = guard->slot()->port;
    }
    const std::string redirect = "http://127.0.0.1:" + std::to_string(port) + "/callback";
    auto hop = ScriptedBrowser({}).get(redirect + "?code=the-code&state=" + state_value);
    EXPECT_EQ(hop.status, 302);
    EXPECT_EQ(hop.location, base + c.landing);
    EXPECT_FALSE(pending());

    std::lock_guard lock(cloud.mutex);
    ASSERT_GE(cloud.seen.size(), 1u);
    EXPECT_EQ(cloud.seen[0].path, "/gate/api/auth/oauth2/token");
    EXPECT_EQ(cloud.seen[0].content_type, "application/x-www-form-urlencoded");
    EXPECT_EQ(cloud.seen[0].body, "grant_type=authorization_code&code=the-code&code_verifier=" + verifier +
                                      "&client_id=orvex-desktop&redirect_uri=" + url::form_urlencode(redirect));
    // A case that fails at the token answer need not reach the second endpoint. When it is
    // reached, its body must be exactly the access token from the first answer.
    if (cloud.seen.size() > 1) {
      EXPECT_EQ(cloud.seen[1].path, "/gate/api/native/token");
      EXPECT_EQ(cloud.seen[1].content_type, "application/json");
      EXPECT_EQ(json::parse(cloud.seen[1].body),
                json::value(json::object{{"access_token", json::parse(c.token.body).at("access_token")}}));
    }
    if (c.logged.empty()) {
      EXPECT_EQ(stored_session_token(), "sess-400-ok-1");
      EXPECT_EQ(host_log_text().find("sess-400-ok-1"), std::string::npos);
    } else {
      EXPECT_FALSE(stored_session_token().has_value());
      // logged is the start of the message or all of it, and may be found anywhere in the log.
      EXPECT_NE(host_log_text().find(c.logged), std::string::npos) << host_log_text();
    }
  }
}

}  // namespace
}  // namespace orvex

namespace orvex {
namespace {

// Turns the URL-safe alphabet into the standard one, pads to a multiple of four and decodes.
std::string from_base64url(std::string_view text) {
  std::string standard(text);
  for (char& c : standard) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (standard.size() % 4) standard += '=';
  std::string out(standard.size(), '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                     reinterpret_cast<const unsigned char*>(standard.data()), int(standard.size()));
  // EVP_DecodeBlock counts padding as decoded zero bytes, so one byte is taken off per "=". "TQ"
  // becomes "TQ==", decodes to 3 bytes and is cut to 1, the letter M.
  out.resize(std::max(0, length) - (standard.ends_with("==") ? 2 : standard.ends_with('=') ? 1 : 0));
  return out;
}

// Verifies an ES256 compact JWS against one P-256 JWK.
bool es256_verifies(const std::string& jws, const json::object& jwk) {
  // The signature covers the header and payload as sent, including the dot between them, which is
  // everything before the last dot.
  const auto dot = jws.rfind('.');
  const std::string input = jws.substr(0, dot);
  const std::string raw = from_base64url(jws.substr(dot + 1));
  // An ES256 signature in a JWS is two 32-byte numbers, r and s, one after the other. Another
  // length can't be split that way.
  if (raw.size() != 64) return false;
  // The byte 0x04 marks an uncompressed point, followed by x and y: 65 bytes when each coordinate
  // has 32.
  std::string point = "\x04" + from_base64url(jwk.at("x").as_string()) + from_base64url(jwk.at("y").as_string());
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("group", const_cast<char*>("P-256"), 0),
                         OSSL_PARAM_construct_octet_string("pub", point.data(), point.size()),
                         OSSL_PARAM_construct_end()};
  EVP_PKEY_CTX* from_data = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* key = nullptr;
  EVP_PKEY_fromdata_init(from_data);
  // If the coordinates are rejected, key stays null and the test of key below turns that into
  // false.
  EVP_PKEY_fromdata(from_data, &key, EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(from_data);
  ECDSA_SIG* signature = ECDSA_SIG_new();
  // OpenSSL verifies DER signatures, so r and s are repacked here and encoded below. The signature
  // object takes ownership of both numbers, and freeing it frees them.
  ECDSA_SIG_set0(signature, BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()), 32, nullptr),
                 BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()) + 32, 32, nullptr));
  unsigned char* der = nullptr;
  // With der null, OpenSSL allocates the buffer itself, which is why it is released with
  // OPENSSL_free.
  const int der_length = i2d_ECDSA_SIG(signature, &der);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  const bool ok = key && EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                  EVP_DigestVerify(context, der, std::size_t(der_length),
                                   reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
  EVP_MD_CTX_free(context);
  OPENSSL_free(der);
  ECDSA_SIG_free(signature);
  EVP_PKEY_free(key);
  return ok;
}

// What the front end does with the stored session, against the stand-in.
TEST_F(SignInFlow, TheStoredSessionReadsSignedClaimsUntilSignOut) {
  Devcloud cloud({"--auto-approve", "--email", "ada@example.test", "--name", "Ada"});
  use_cloud(cloud.url(), cloud.ca_file());
  ASSERT_EQ(auth_begin("signin"), Result<std::string>("null"));
  ScriptedBrowser browser(cloud.ca_file());
  ASSERT_EQ(browser.visit(last_opened()).back().status, 200);
  auto session = stored_session_token();
  ASSERT_TRUE(session.has_value());

  // The stored session token is sent as the bearer and exchanged for a signed JWT.
  auto claims_answer = browser.get(cloud.url() + "/api/auth/token", "GET", *session);
  ASSERT_EQ(claims_answer.status, 200);
  const std::string jwt(json::parse(claims_answer.body).at("token").as_string());
  auto keys = json::parse(browser.get(cloud.url() + "/api/auth/jwks").body).at("keys").as_array();
  ASSERT_EQ(keys.size(), 1u);
  const json::object& jwk = keys[0].as_object();
  EXPECT_EQ(jwk.at("kty"), "EC");
  EXPECT_EQ(jwk.at("crv"), "P-256");

  const auto first_dot = jwt.find('.');
  const auto header = json::parse(from_base64url(jwt.substr(0, first_dot)));
  EXPECT_EQ(header.at("alg"), "ES256");
  EXPECT_EQ(header.at("kid"), jwk.at("kid"));
  // Takes the text between the two dots. In "aa.bbb.cc" they are at 2 and 6, so the length is 6 -
  // 2 - 1 = 3.
  const auto payload = json::parse(from_base64url(jwt.substr(first_dot + 1, jwt.rfind('.') - first_dot - 1)));
  EXPECT_EQ(payload.at("iss"), cloud.url().c_str());
  EXPECT_EQ(payload.at("aud"), "tolvan-gate");
  EXPECT_EQ(payload.at("email"), "ada@example.test");
  EXPECT_EQ(payload.at("name"), "Ada");
  for (const char* member : {"sub", "org", "ent", "iat", "exp"})
    EXPECT_TRUE(payload.as_object().contains(member)) << member;
  EXPECT_GT(payload.at("exp").to_number<double>(), payload.at("iat").to_number<double>());
  EXPECT_TRUE(es256_verifies(jwt, jwk));
  std::string tampered = jwt;
  // Replaces the second character of the payload with one that is sure to differ: "eyJ" becomes
  // "eAJ". The signature is unchanged, so the failure below shows that the payload is covered by
  // it.
  tampered[first_dot + 2] = tampered[first_dot + 2] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(es256_verifies(tampered, jwk));

  auto gmail = browser.get(cloud.url() + "/gmail/access-token", "GET", *session);
  EXPECT_EQ(gmail.status, 200);
  EXPECT_TRUE(json::parse(gmail.body).at("accessToken").is_string());

  EXPECT_EQ(browser.get(cloud.url() + "/api/auth/sign-out", "POST", *session).status, 200);
  struct After {
    std::string path, bearer;
  };
  // After sign-out the old session is refused at both endpoints, just like a request with no
  // token.
  for (const After& after :
       {After{"/api/auth/token", *session}, After{"/api/auth/token", ""}, After{"/gmail/access-token", *session}}) {
    SCOPED_TRACE(after.path);
    EXPECT_EQ(browser.get(cloud.url() + after.path, "GET", after.bearer).status, 401);
  }
}

}  // namespace
}  // namespace orvex
