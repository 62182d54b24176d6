// The process contract and the HTTP API's answers, including every error answer.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <fstream>
#include <optional>
#include <sstream>

#include "http/client.hpp"
#include "runtime_process.hpp"

namespace qz::test {
namespace {
namespace json = boost::json;

// Runs the runtime as a separate process and judges it from outside: by exit status, stderr text,
// HTTP answers and the log.jsonl it leaves on disk. Tests work in temporary directories, usually
// seeded with a fixture log before the process starts, and wait for readiness before they send
// ordinary requests. The first tests cover refused settings, shutdown and the starting phase; the
// later ones cover request errors, caller checks, action errors and the action catalogue. The
// catalogue tests derive action names from the view's list names by the front end's own rules, so
// a new list is covered without a new table entry.
std::size_t line_count(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

// Read in binary mode so that two snapshots compare byte for byte. A file that cannot be opened
// gives an empty string.
std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Call this before starting a Runtime on the directory, and once per directory: copy_file without
// an overwrite option throws if log.jsonl is already there.
void seed(const std::filesystem::path& state) {
  std::filesystem::create_directories(state);
  std::filesystem::copy_file(source_path("resources/qz-fixture.jsonl"), state / "log.jsonl");
}

TEST(ProcessContract, RefusesToStartOnABadSettingWithAClearText) {
  struct Case {
    Env env;
    std::string said;
    // Descriptors the started process has to keep open; empty for all but the write-end case.
    std::vector<int> inherit = {};
  };
  int pipe_ends[2];
  // O_CLOEXEC closes both ends in a newly executed program by default, so the one case that needs
  // the write end has to list it in inherit. Both ends stay open here until the loop is done.
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
  const std::string write_end = std::to_string(pipe_ends[1]);
  // The descriptor cases fail at successive stages: "3x" begins with a digit but is no number,
  // 1000 is a number but not open, 0 is open but no pipe or socket, and the write end is a pipe
  // that cannot be read. The port cases sit on both sides of the range, with 0 and 70000.
  const std::vector<Case> cases = {
      {{{"Q7_BIND", "0.0.0.0"}}, "refusing to bind \"0.0.0.0\": Q7_BIND must be a loopback address"},
      {{{"Q7_BIND", "192.0.2.10"}}, "refusing to bind \"192.0.2.10\""},
      {{{"Q7_BIND", "::"}}, "refusing to bind \"::\""},
      {{{"Q7_BIND", "localhost.example.com"}}, "refusing to bind"},
      {{{"PORT", "http"}}, "PORT must be a TCP port number from 1 to 65535, not \"http\""},
      {{{"PORT", "70000"}}, "PORT must be a TCP port number"},
      {{{"PORT", "0"}}, "PORT must be a TCP port number"},
      {{{"PORT", ""}}, "PORT is not set"},
      {{{"QZ_LIFELINE_FD", "lifeline"}}, "QZ_LIFELINE_FD must be a file descriptor number, not \"lifeline\""},
      {{{"QZ_LIFELINE_FD", "3x"}}, "QZ_LIFELINE_FD must be a file descriptor number, not \"3x\""},
      {{{"QZ_LIFELINE_FD", "-1"}}, "QZ_LIFELINE_FD must be a file descriptor number, not \"-1\""},
      {{{"QZ_LIFELINE_FD", "1000"}}, "QZ_LIFELINE_FD names descriptor 1000, which is not open"},
      {{{"QZ_LIFELINE_FD", "0"}}, "QZ_LIFELINE_FD names descriptor 0, which is not a pipe or a socket"},
      {{{"QZ_LIFELINE_FD", write_end}},
       "QZ_LIFELINE_FD names descriptor " + write_end + ", which is not open for reading",
       {pipe_ends[1]}},
  };
  for (const auto& c : cases) {
    // A new directory for each case, so the check for log.jsonl cannot see a file left by another
    // case.
    TempDir dir;
    Runtime runtime(dir.path() / "state", c.env, {.inherit = c.inherit});
    // The wait has a limit, so a process that wrongly starts and keeps serving fails the case
    // instead of hanging the test.
    auto status = runtime.wait_exit_bounded();
    ASSERT_TRUE(status.has_value()) << c.said << ": started anyway";
    // WEXITSTATUS has a meaning only after a normal exit, so death by a signal has to fail here
    // first.
    ASSERT_TRUE(WIFEXITED(*status)) << c.said;
    EXPECT_EQ(WEXITSTATUS(*status), 2) << c.said;
    // A substring search, which lets a case give just the telling part of the message.
    EXPECT_NE(runtime.stderr_text().find(c.said), std::string::npos) << runtime.stderr_text();
    // The refusal has to come before the state is set up: no log may have been created.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "state" / "log.jsonl")) << c.said;
  }
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
}

TEST(ProcessContract, ServesOnLoopbackAndExitsCleanlyOnSigterm) {
  TempDir dir;
  seed(dir.path() / "state");
  Runtime runtime(dir.path() / "state");
  ASSERT_TRUE(runtime.wait_ready()) << runtime.stderr_text();
  auto health = runtime.get("/api/health");
  EXPECT_EQ(health.status, 200u);
  EXPECT_EQ(health.body, R"({"status":"ok"})");
  // The default action of SIGTERM would end the process by signal, so a normal exit with 0 shows
  // that the runtime handled it and shut down by itself.
  int status = runtime.stop(SIGTERM);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ProcessContract, AnswersStartingAnd503UntilTheLogIsLoaded) {
  TempDir dir;
  seed(dir.path() / "state");
  auto gate = dir.path() / "gate";
  // The FIFO has to exist before the process starts. The runtime stays in its starting phase until
  // something is written to it, which gives the checks below as much time as they need.
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  Runtime runtime(dir.path() / "state", {{"QZ_START_GATE", gate.string()}});
  // Waiting for readiness here would never succeed, since the gate is still closed; listening is
  // enough to send requests.
  ASSERT_TRUE(runtime.wait_listening()) << runtime.stderr_text();

  auto health = runtime.get("/api/health");
  EXPECT_EQ(health.status, 200u);
  EXPECT_EQ(health.body, R"({"status":"starting"})");
  // The unknown path is in the list on purpose: it answers 503 here and not 404, so the starting
  // check comes before the routing.
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"GET", "/api/view"}, {"GET", "/api/actions"},    {"GET", "/api/stats"},
      {"POST", "/api/act"}, {"POST", "/api/recognize"}, {"GET", "/api/elsewhere"}};
  for (const auto& [method, path] : calls) {
    auto reply = method == "GET" ? runtime.get(path) : runtime.post(path, R"({"name":"create-prospect"})");
    EXPECT_EQ(reply.status, 503u) << method << " " << path;
    EXPECT_EQ(text(reply.json, "error"), "qz-runtime is starting") << reply.body;
  }

  {
    // Opening a FIFO for writing blocks until a reader has it open. The inner block closes the
    // stream at once, which flushes the text and gives the reader its end of file.
    std::ofstream open_gate(gate);
    open_gate << "go\n";
  }
  ASSERT_TRUE(runtime.wait_ready()) << runtime.stderr_text();
  EXPECT_EQ(runtime.get("/api/view").status, 200u);
}

TEST(HttpApi, RefusesBadRequestsWithJsonErrors) {
  TempDir dir;
  seed(dir.path() / "state");
  Runtime runtime(dir.path() / "state");
  ASSERT_TRUE(runtime.wait_ready()) << runtime.stderr_text();

  struct Case {
    std::string method;
    std::string path;
    std::string body;
    unsigned status;
    // Compared as a prefix, because some texts go on with the JSON parser's own wording after the
    // offset.
    std::string error_prefix;
  };
  // The shift binds tighter than the bitwise or, so this is 1048576 | 1 = 1048577 bytes, one more
  // than 1 MiB.
  const std::string too_large(std::size_t{1} << 20 | 1, 'x');
  // Offsets count bytes from 0. The cut-off object is 9 bytes long, so the input ends at offset 9;
  // in "{bad" the letter b at offset 1 is the first wrong byte; an empty body fails at 0. A known
  // path with the wrong method gives 405 and names the right one, while an unknown path gives 404.
  const std::vector<Case> cases = {
      {"POST", "/api/act", "{\"name\": ", 400, "invalid JSON at offset 9: "},
      {"POST", "/api/act", "{bad", 400, "invalid JSON at offset 1: syntax error"},
      {"POST", "/api/act", "", 400, "invalid JSON at offset 0: "},
      {"POST", "/api/act", "[1, 2]", 400, "the request body must be a JSON object"},
      {"POST", "/api/act", "\"create-prospect\"", 400, "the request body must be a JSON object"},
      {"POST", "/api/act", too_large, 413, "request body too large"},
      {"GET", "/api/act", "", 405, "method not allowed: use POST"},
      {"POST", "/api/view", "", 405, "method not allowed: use GET"},
      {"DELETE", "/api/stats", "", 405, "method not allowed: use GET"},
      {"GET", "/api/recognize", "", 405, "method not allowed: use POST"},
      {"POST", "/api/health", "", 405, "method not allowed: use GET"},
      {"GET", "/api/nothing-here", "", 404, "no such call: /api/nothing-here"},
      {"GET", "/", "", 404, "no such call: /"},
  };
  for (const auto& c : cases) {
    orvex::http::ClientRequest request;
    request.method = c.method;
    request.target = c.path;
    request.body = c.body;
    // An empty body goes out without a type and still has to reach the JSON parser, which answers
    // 400 and not 415.
    if (!c.body.empty()) request.content_type = "application/json";
    auto reply = runtime.send(request);
    // Status 0 means that no HTTP answer came back at all; the client's own error is printed then.
    ASSERT_NE(reply.status, 0u) << c.method << " " << c.path << ": " << reply.error;
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path << ": " << reply.body;
    auto error = text(reply.json, "error");
    EXPECT_EQ(error.substr(0, c.error_prefix.size()), c.error_prefix) << error;
    EXPECT_EQ(reply.content_type, "application/json");
  }

  // Malformed HTTP is refused by the parser, and the runtime keeps serving.
  for (const std::string& raw : std::vector<std::string>{
           "THIS IS NOT HTTP\r\n\r\n", "GET /api/view HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n",
           "POST /api/act HTTP/1.1\r\nHost: x\r\nX: " + std::string(20000, 'a') + "\r\n\r\n"}) {
    // Sent as raw bytes, since the requests lack a valid request line, give a negative length or
    // carry a 20000-byte header.
    auto reply = orvex::http::send_raw("127.0.0.1", runtime.port(), raw);
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(reply->status, 400u) << raw.substr(0, 40);
  }
  EXPECT_EQ(runtime.get("/api/health").body, R"({"status":"ok"})");
  // A body just under the limit is read and handled.
  std::string big =
      "{\"name\":\"attach-artifact\",\"as_actor\":\"owner\",\"payload\":{\"prospect_ref\":\"prospect-404\",\"raw_"
      "content\":\"" +
      std::string((std::size_t{1} << 20) - 200, 'y') + "\"}}";
  // The filler is 1048576 - 200 = 1048376 bytes and the JSON around it adds 104, so the body is
  // 1048480 bytes, 96 below 1 MiB. The error about the missing prospect shows that the body was
  // parsed in full and reached the action.
  auto handled = runtime.post("/api/act", big);
  EXPECT_EQ(handled.status, 200u);
  EXPECT_EQ(text(handled.json, "error"), "attach-artifact: no prospect \"prospect-404\"");
}

// Requests as a web page in the user's browser can make them: a cross-site form or
// fetch (with its Origin), a page on a rebound DNS name (with its own Host), and any
// caller without the key the host gave the runtime. None reaches a route.
TEST(HttpApi, RefusesForeignCallersBeforeAnyRoute) {
  // Besides opening the runtime, this value is searched for in each answer and in stderr, where it
  // must not turn up.
  const std::string key = "qz-access-3c9d1e77a0b24f18e6";
  TempDir dir;
  seed(dir.path() / "state");
  Runtime runtime(dir.path() / "state", {{"QZ_ACCESS_KEY", key}});
  ASSERT_TRUE(runtime.wait_ready()) << runtime.stderr_text();
  const auto log_file = dir.path() / "state" / "log.jsonl";
  // Taken once the runtime is ready, so anything written during startup does not count as a
  // change.
  const std::string log_before = read_file(log_file);
  const std::string port = std::to_string(runtime.port());
  const std::string own = "127.0.0.1:" + port;
  // A complete and valid action: if a refused request carrying it were run after all, the log
  // comparison at the end would show it.
  const std::string inject =
      R"({"name":"create-prospect","as_actor":"owner","payload":{"name":"Injected","org":"","role":"","status":""}})";
  // For requests that may pass: the action does not exist, so the route answers 200 with an error
  // in the body and the log stays as it was.
  const std::string harmless = R"({"name":"no-such-action","as_actor":"owner","payload":{}})";

  struct Case {
    std::string what;
    std::string method;
    std::string path;
    std::string host;
    // Optional, so that a missing header and an empty one are separate cases; both have to give
    // 401.
    std::optional<std::string> key;  // nullopt: no header
    std::string origin;              // "": no header
    std::string content_type;        // "": no header
    std::string body;
    unsigned status;
    std::string error;  // "" for a request that is let through
  };
  // Most refusals are wrong in one respect and right in the others, so the status shows which
  // check answered. The cross-site form has both a foreign origin and a plain-text type and gets
  // 403, so the origin is judged before the type. Host has to match in name and port, with letter
  // case ignored in the name, while the key must match exactly.
  const std::vector<Case> cases = {
      {"rebound DNS name", "GET", "/api/view", "attacker.example:" + port, key, "", "", "", 421,
       "refused: the Host header \"attacker.example:" + port + "\" does not name this runtime"},
      {"rebound name ending in ours", "GET", "/api/view", "127.0.0.1.attacker.example:" + port, key, "", "", "", 421,
       "refused: the Host header \"127.0.0.1.attacker.example:" + port + "\" does not name this runtime"},
      {"host without the port", "GET", "/api/health", "127.0.0.1", key, "", "", "", 421,
       "refused: the Host header \"127.0.0.1\" does not name this runtime"},
      {"host with another port", "GET", "/api/health", "localhost:1", key, "", "", "", 421,
       "refused: the Host header \"localhost:1\" does not name this runtime"},
      {"cross-site plain-text form", "POST", "/api/act", own, key, "https://attacker.example", "text/plain", inject,
       403, "refused: requests from origin \"https://attacker.example\" are not accepted"},
      {"cross-site JSON fetch", "POST", "/api/act", own, key, "http://127.0.0.1:8080", "application/json", inject, 403,
       "refused: requests from origin \"http://127.0.0.1:8080\" are not accepted"},
      {"sandboxed or file page", "GET", "/api/view", own, key, "null", "", "", 403,
       "refused: requests from origin \"null\" are not accepted"},
      {"look-alike of the app's origin", "GET", "/api/view", own, key, "orvex://localhost.attacker", "", "", 403,
       "refused: requests from origin \"orvex://localhost.attacker\" are not accepted"},
      {"plain text without an origin", "POST", "/api/act", own, key, "", "text/plain", inject, 415,
       "unsupported media type \"text/plain\": send the body as application/json"},
      {"url-encoded form", "POST", "/api/act", own, key, "", "application/x-www-form-urlencoded", inject, 415,
       "unsupported media type \"application/x-www-form-urlencoded\": send the body as application/json"},
      {"JSON look-alike type", "POST", "/api/act", own, key, "", "application/jsonx", inject, 415,
       "unsupported media type \"application/jsonx\": send the body as application/json"},
      {"empty plain-text post", "POST", "/api/recognize", own, key, "", "text/plain", "", 415,
       "unsupported media type \"text/plain\": send the body as application/json"},
      {"body without a type", "POST", "/api/act", own, key, "", "", inject, 415,
       "missing Content-Type: send the body as application/json"},
      {"health without the key", "GET", "/api/health", own, std::nullopt, "", "", "", 401,
       "refused: missing or wrong X-Qz-Access-Key"},
      {"view without the key", "GET", "/api/view", own, std::nullopt, "", "", "", 401,
       "refused: missing or wrong X-Qz-Access-Key"},
      {"act without the key", "POST", "/api/act", own, std::nullopt, "", "application/json", inject, 401,
       "refused: missing or wrong X-Qz-Access-Key"},
      {"empty key", "GET", "/api/view", own, "", "", "", "", 401, "refused: missing or wrong X-Qz-Access-Key"},
      {"key cut short", "GET", "/api/view", own, key.substr(0, key.size() - 1), "", "", "", 401,
       "refused: missing or wrong X-Qz-Access-Key"},
      {"key with more after it", "GET", "/api/view", own, key + "0", "", "", "", 401,
       "refused: missing or wrong X-Qz-Access-Key"},
      {"key in another case", "GET", "/api/view", own, "QZ-ACCESS-3C9D1E77A0B24F18E6", "", "", "", 401,
       "refused: missing or wrong X-Qz-Access-Key"},
      // Let through to the route:
      {"localhost by name", "GET", "/api/health", "localhost:" + port, key, "", "", "", 200, ""},
      {"host name in capitals", "GET", "/api/health", "LOCALHOST:" + port, key, "", "", "", 200, ""},
      {"the app's own page", "POST", "/api/act", own, key, "orvex://localhost", "application/json; charset=utf-8",
       harmless, 200, ""},
      {"type in capitals", "POST", "/api/act", own, key, "", "Application/JSON", harmless, 200, ""},
      {"recognition without a body", "POST", "/api/recognize", own, key, "", "", "", 200, ""},
  };
  for (const auto& c : cases) {
    // Built by hand and sent with the plain client, so Host, key and Origin are exactly what the
    // case says.
    orvex::http::ClientRequest request;
    request.method = c.method;
    request.target = c.path;
    request.body = c.body;
    request.content_type = c.content_type;
    request.headers.emplace_back("Host", c.host);
    if (c.key) request.headers.emplace_back("X-Qz-Access-Key", *c.key);
    if (!c.origin.empty()) request.headers.emplace_back("Origin", c.origin);
    auto reply = orvex::http::send("127.0.0.1", runtime.port(), request);
    ASSERT_TRUE(reply.has_value()) << c.what << ": " << reply.error();
    EXPECT_EQ(reply->status, c.status) << c.what << ": " << reply->body;
    EXPECT_EQ(reply->header("Content-Type"), "application/json") << c.what;
    EXPECT_EQ(reply->body.find(key), std::string::npos) << c.what << ": the answer holds the key";
    // Rows that are let through leave the text empty; for them the status, the content type and
    // the absence of the key are enough.
    if (!c.error.empty()) {
      // With an error code, parse does not throw on a body that is not JSON, so the loop goes on
      // and the mismatch is reported with the case's name.
      json::error_code ec;
      auto body = json::parse(reply->body, ec);
      EXPECT_EQ(text(body, "error"), c.error) << c.what << ": " << reply->body;
    }
  }

  // Requests no client library would send, written out byte for byte.
  const std::vector<std::pair<std::string, std::string>> raw = {
      {"GET /api/health HTTP/1.0\r\nX-Qz-Access-Key: " + key + "\r\n\r\n", "refused: the request has no Host header"},
      {"GET /api/health HTTP/1.1\r\nHost: " + own + "\r\nHost: attacker.example\r\nX-Qz-Access-Key: " + key +
           "\r\n\r\n",
       "refused: the request has more than one Host header"},
  };
  // HTTP/1.0 permits a request without Host, yet it is refused here. In the second request the
  // first Host is the right one, so a check that read just the first would let it pass.
  for (const auto& [bytes, error] : raw) {
    auto reply = orvex::http::send_raw("127.0.0.1", runtime.port(), bytes);
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(reply->status, 421u) << error;
    EXPECT_EQ(text(json::parse(reply->body), "error"), error);
  }

  // One comparison covers all the requests above, including those that reached a route.
  EXPECT_EQ(read_file(log_file), log_before) << "a refused request changed the state";
  // The process is stopped before stderr is searched, so output written during shutdown is
  // included.
  ASSERT_EQ(WEXITSTATUS(runtime.stop(SIGTERM)), 0);
  EXPECT_EQ(runtime.stderr_text().find(key), std::string::npos) << "the key reached the log";
}

TEST(HttpApi, ActAnswersStatusErrorWithAClearTextAndLogsNothing) {
  TempDir dir;
  seed(dir.path() / "state");
  Runtime runtime(dir.path() / "state");
  ASSERT_TRUE(runtime.wait_ready()) << runtime.stderr_text();
  auto prospect =
      runtime.act("create-prospect", {{"name", "Acme: workspace"}, {"org", ""}, {"role", ""}, {"status", "prospect"}});
  ASSERT_EQ(text(prospect.json, "status"), "ok") << prospect.body;
  // Counted after the one action that succeeds, so any further line must come from the failing
  // cases.
  const auto lines_before = line_count(dir.path() / "state" / "log.jsonl");

  struct Case {
    std::string body;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"as_actor":"owner","payload":{}})", "missing \"name\""},
      {R"({"name":7,"as_actor":"owner","payload":{}})", "\"name\" must be a string"},
      {R"({"name":"launch-rocket","as_actor":"owner","payload":{}})", "unknown action \"launch-rocket\""},
      {R"({"name":"say \"hi\"\n","as_actor":"owner","payload":{}})", "unknown action \"say \\\"hi\\\"\\u000a\""},
      {R"({"name":"create-prospect","as_actor":"mallory","payload":{}})", "unknown actor \"mallory\""},
      {R"({"name":"create-prospect","as_actor":"owner","payload":"name=x"})", "\"payload\" must be an object"},
      {R"({"name":"create-prospect","as_actor":"owner","payload":{"org":"","role":"","status":""}})",
       "create-prospect: missing input \"name\""},
      {R"({"name":"create-prospect","as_actor":"owner","payload":{"name":42,"org":"","role":"","status":""}})",
       "create-prospect: input \"name\" must be a string"},
      {R"({"name":"create-prospect","as_actor":"owner","payload":{"name":"  ","org":"","role":"","status":""}})",
       "create-prospect: input \"name\" is empty"},
      {R"({"name":"attach-artifact","as_actor":"owner","payload":{"prospect_ref":"prospect-99","raw_content":"x","label":"y"}})",
       "attach-artifact: no prospect \"prospect-99\""},
      {R"({"name":"attach-artifact","as_actor":"owner","payload":{"prospect_ref":"prospect-1","label":"y"}})",
       "attach-artifact: missing input \"raw_content\""},
      {R"({"name":"attach-artifact","as_actor":"owner","payload":{"prospect_ref":"prospect-1","raw_content":" \n ","label":"y"}})",
       "attach-artifact: input \"raw_content\" is empty"},
      {R"({"name":"edit-identity","as_actor":"owner","payload":{"identity_ref":"person:nobody@example.com","name":"N"}})",
       "edit-identity: no identity \"person:nobody@example.com\""},
      {R"({"name":"edit-prospect","as_actor":"owner","payload":{"name":"N"}})",
       "edit-prospect: missing input \"prospect_ref\""},
      {R"({"name":"edit-prospect","as_actor":"owner","payload":{"prospect_ref":"prospect-1","role":["lead"]}})",
       "edit-prospect: input \"role\" must be a string"},
      {R"({"name":"resolve-conflict","as_actor":"owner","payload":{"conflict_ref":"conflict:none","disposition":"uphold-claim"}})",
       "resolve-conflict: no conflict \"conflict:none\""},
      {R"({"name":"resolve-conflict","as_actor":"owner","payload":{"disposition":"uphold-claim"}})",
       "resolve-conflict: missing input \"conflict_ref\""},
      {R"({"name":"mark-conflict-corrected","as_actor":"owner","payload":{"conflict_ref":"conflict:none"}})",
       "mark-conflict-corrected: no conflict \"conflict:none\""},
  };
  for (const auto& c : cases) {
    auto reply = runtime.post("/api/act", c.body);
    // A failed action is still HTTP 200, with the failure in the body's status member; 400 is for
    // bodies that are not a JSON object.
    EXPECT_EQ(reply.status, 200u) << c.body;
    EXPECT_EQ(text(reply.json, "status"), "error") << c.body;
    EXPECT_EQ(text(reply.json, "error"), c.error) << c.body;
  }
  // Failed actions must not add a line to the log.
  EXPECT_EQ(line_count(dir.path() / "state" / "log.jsonl"), lines_before);
  EXPECT_EQ(runtime.get("/api/health").body, R"({"status":"ok"})");
}

// The front end's rule for a list name's singular.
std::string singularize(const std::string& word) {
  // The size test comes first, because the subtraction would wrap around for a word shorter than
  // the suffix.
  auto ends = [&](std::string_view s) {
    return word.size() >= s.size() && word.compare(word.size() - s.size(), s.size(), s) == 0;
  };
  if (word == "people") return "person";
  // Has to come before the "ies" rule, which would turn "series" into "sery".
  if (word == "series") return word;
  // Looks at the letter before "ies": in "identities" it is t, a consonant, which gives
  // "identity". The size test keeps the index from going below 0.
  if (ends("ies") && word.size() > 3 && std::string_view("aeiou").find(word[word.size() - 4]) == std::string_view::npos)
    return word.substr(0, word.size() - 3) + "y";
  // Has to come before the plain "s" rule: "classes" becomes "class" here and would be "classe"
  // there.
  if (ends("sses")) return word.substr(0, word.size() - 2);
  // Words such as "status" are singular already and must not lose their last letter.
  if (ends("ss") || ends("us") || ends("is")) return word;
  if (ends("s")) return word.substr(0, word.size() - 1);
  return word;
}

// The front end's record reference: the first member named id, unit_ref, _key or *_ref with a value.
std::string item_ref(const json::object& record) {
  // Members are visited in the order they hold in the object, so when several qualify the earliest
  // one decides.
  for (const auto& kv : record) {
    // The size test on the suffix means that a member called just "_ref" does not count.
    std::string_view key = kv.key();
    bool reference =
        key == "id" || key == "unit_ref" || key == "_key" || (key.size() > 4 && key.substr(key.size() - 4) == "_ref");
    // An empty or non-string reference is passed over and the search goes on with the next member.
    if (reference && kv.value().is_string() && !kv.value().get_string().empty())
      return std::string(kv.value().get_string());
  }
  return {};
}

// The pointer leads into the catalogue that was passed in, so the caller has to keep that value
// alive while using it. It is null when no operation has the name.
const json::object* operation(const json::value& catalogue, const std::string& name) {
  for (const auto& op : catalogue.at("operations").as_array()) {
    if (op.at("name").as_string() == name) return &op.as_object();
  }
  return nullptr;
}

TEST(HttpApi, CatalogueOffersCreateAndEditForEveryListAndTheNamedActions) {
  TempDir dir;
  seed(dir.path() / "state");
  Runtime runtime(dir.path() / "state");
  ASSERT_TRUE(runtime.wait_ready()) << runtime.stderr_text();
  auto catalogue = runtime.get("/api/actions").json;
  auto view = runtime.get("/api/view").json;

  const std::vector<std::pair<std::string, std::vector<std::string>>> named = {
      {"create-prospect", {"name", "org", "role", "status"}},
      {"attach-artifact", {"prospect_ref", "raw_content", "label", "source_id"}},
      {"resolve-conflict", {"conflict_ref", "disposition", "value"}},
      {"mark-conflict-corrected", {"conflict_ref"}},
      {"complete-commitment", {"commitment_ref"}},
      {"dismiss-commitment", {"commitment_ref"}},
      {"snooze-commitment", {"commitment_ref", "until"}},
      {"correct-commitment-due", {"commitment_ref", "due_date"}},
      {"set-briefing-preferences", {"days", "time", "work_start", "work_end", "rules", "as_of"}},
  };
  for (const auto& [name, inputs] : named) {
    const auto* op = operation(catalogue, name);
    ASSERT_NE(op, nullptr) << name;
    // Built as a JSON array so that == compares element by element: the inputs have to match in
    // number and order, not just in name.
    json::array expected;
    for (const auto& i : inputs) expected.emplace_back(i);
    EXPECT_EQ(op->at("inputs").as_array(), expected) << name;
  }
  // The loop below checks only lists that are present, so a list missing from the view would go
  // unnoticed without this.
  for (const char* required : {"prospects", "identities", "organisations", "articles", "commitments", "conflicts"}) {
    EXPECT_TRUE(view.as_object().contains(required)) << required;
  }
  for (const auto& member : view.as_object()) {
    if (!member.value().is_array()) continue;
    // For example, "identities" gives "identity", so the catalogue needs create-identity and
    // edit-identity, the latter with an identity_ref input.
    auto singular = singularize(member.key());
    EXPECT_NE(operation(catalogue, "create-" + singular), nullptr) << member.key();
    const auto* edit = operation(catalogue, "edit-" + singular);
    // Has to stop the test, because the pointer is dereferenced next.
    ASSERT_NE(edit, nullptr) << member.key();
    const auto& inputs = edit->at("inputs").as_array();
    EXPECT_NE(std::find(inputs.begin(), inputs.end(), json::value(singular + "_ref")), inputs.end()) << member.key();
  }
}

TEST(HttpApi, EveryListCanBeCreatedAndEditedAndSurvivesARestart) {
  TempDir dir;
  seed(dir.path() / "state");
  // Declared outside the block, so it is still there after the first process has gone.
  std::string view_before_restart;
  {
    Runtime runtime(dir.path() / "state");
    ASSERT_TRUE(runtime.wait_ready()) << runtime.stderr_text();
    auto catalogue = runtime.get("/api/actions").json;
    // A copy taken once, so the records created in the loop do not affect the iteration.
    auto lists = runtime.get("/api/view").json.as_object();
    for (const auto& member : lists) {
      if (!member.value().is_array()) continue;  // "needs_me" is the briefing, not a list
      std::string list_name(member.key());
      auto singular = singularize(list_name);
      const auto* create = operation(catalogue, "create-" + singular);
      ASSERT_NE(create, nullptr) << list_name;
      json::object payload;
      for (const auto& input : create->at("inputs").as_array()) {
        std::string name(input.as_string());
        // The value names both input and list, as in "First name of prospects", so a value stored
        // in the wrong member is noticed.
        payload[name] = "First " + name + " of " + list_name;
      }
      auto created = runtime.act("create-" + singular, payload);
      ASSERT_EQ(text(created.json, "status"), "ok") << created.body;
      std::string ref(created.json.at("result").at("created").as_string());

      // Edit the first plain input; the others are sent empty, as the generic form does.
      const auto* edit = operation(catalogue, "edit-" + singular);
      json::object change;
      std::string changed_input;
      for (const auto& input : edit->at("inputs").as_array()) {
        std::string name(input.as_string());
        // The record's own ref picks what to edit. The first other input gets a new value, and the
        // assignment inside the index also remembers its name, which makes each later input fall
        // through to the empty string.
        if (name == singular + "_ref") change[name] = ref;
        else if (changed_input.empty()) change[changed_input = name] = "Edited " + name;
        else change[name] = "";
      }
      auto edited = runtime.act("edit-" + singular, change);
      ASSERT_EQ(text(edited.json, "status"), "ok") << edited.body;

      auto view = runtime.get("/api/view").json;
      const json::object* record = nullptr;
      // Kept in a named variable because record points into it after the loop.
      const auto records = list(view, list_name.c_str());
      for (const auto& r : records) {
        if (item_ref(r.as_object()) == ref) record = &r.as_object();
      }
      ASSERT_NE(record, nullptr) << list_name << " has no record " << ref;
      for (const auto& [name, value] : payload) {
        // Only the edited input may differ. The others were sent empty and still have to show
        // their values from the create, so an empty input in an edit leaves the member as it was.
        std::string expected = name == changed_input ? "Edited " + std::string(name) : std::string(value.as_string());
        EXPECT_EQ(text(*record, std::string(name).c_str()), expected) << list_name << "." << name;
      }
    }
    // The raw text is kept, not the parsed value, so the order of members and records has to
    // survive the restart too.
    view_before_restart = runtime.get("/api/view").body;
    ASSERT_EQ(WEXITSTATUS(runtime.stop(SIGTERM)), 0);
  }
  // The first process has been stopped and its Runtime destroyed by now, so this one has to
  // rebuild the view from what is on disk.
  Runtime again(dir.path() / "state");
  ASSERT_TRUE(again.wait_ready()) << again.stderr_text();
  EXPECT_EQ(again.get("/api/view").body, view_before_restart);
}

}  // namespace
}  // namespace qz::test
