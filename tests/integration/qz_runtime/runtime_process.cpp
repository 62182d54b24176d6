/*
 * Starts qz-runtime as a child process, talks to it over loopback HTTP and turns the replies into
 * plain structs, with helpers that build mailbox messages and read JSON for the tests. The
 * constructor picks a port, builds the environment and forks. Callers then use wait_ready or
 * wait_listening before sending requests, because construction returns without waiting for the
 * port to open. Requests funnel through Runtime::send, which adds the access key. The exit status
 * is collected once, by running or wait_exit, and kept in status_ for later calls.
 */
#include "runtime_process.hpp"

#include <boost/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "http/client.hpp"

extern char** environ;

namespace qz::test {
namespace json = boost::json;

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qz-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs a writable buffer, and the path can
  // only be stored after the call.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor, which
  // would end the test process.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname then reads back. The socket is
  // closed before returning so that the runtime itself can bind the number.
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::filesystem::path runtime_binary() { return std::filesystem::path(ORVEX_BINARY_DIR) / "bin" / "qz-runtime"; }
std::filesystem::path source_path(const std::string& relative) {
  return std::filesystem::path(ORVEX_SOURCE_DIR) / relative;
}

const std::string& suite_access_key() {
  // Read once per process, so later changes to the variable have no effect. Unset and empty both
  // give an empty key: the runtime is then started without QZ_ACCESS_KEY and send adds no header.
  static const std::string key = [] {
    const char* value = std::getenv("QZ_TEST_ACCESS_KEY");
    return value ? std::string(value) : std::string();
  }();
  return key;
}

Runtime::Runtime(std::filesystem::path state_dir, Env extra, Launch launch) {
  port_ = free_port();
  // The log lies beside the state directory, not in it. A state directory "/tmp/a/state" on port
  // 40123 gives "/tmp/a/state-40123.stderr", so runs sharing a state directory on different ports
  // keep separate logs.
  stderr_path_ = state_dir.parent_path() / (state_dir.filename().string() + "-" + std::to_string(port_) + ".stderr");
  Env env = {
      {"PORT", std::to_string(port_)}, {"Q7_BIND", "127.0.0.1"},      {"Q7_STATE_DIR", state_dir.string()},
      {"MINIMAX_API_KEY", ""},         {"QZ_AI_PROVIDER", "minimax"},  // as the host passes it with a MiniMax key
      {"QZ_MINIMAX_URL", ""},          {"QZ_START_GATE", ""},         {"QZ_ACCESS_KEY", suite_access_key()},
      {"QZ_LIFELINE_FD", ""}};
  int lifeline[2] = {-1, -1};
  if (launch.lifeline != Lifeline::none) {
    if (::pipe2(lifeline, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    // Placed at the front because later entries overwrite earlier ones in the loop below, so a
    // QZ_LIFELINE_FD given by the caller wins.
    extra.insert(extra.begin(), {"QZ_LIFELINE_FD", std::to_string(lifeline[0])});
    launch.inherit.push_back(lifeline[0]);
  }
  for (auto& [k, v] : extra) {
    auto it = std::find_if(env.begin(), env.end(), [&](auto& e) { return e.first == k; });
    if (it != env.end()) it->second = v;
    else env.emplace_back(k, v);
  }
  // Taken after the overrides are merged, so send uses the key this runtime really gets, not the
  // suite's.
  for (auto& [k, v] : env) {
    if (k == "QZ_ACCESS_KEY") access_key_ = v;
  }
  std::vector<std::string> entries;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    auto name = entry.substr(0, entry.find('='));
    // Inherited variables named in env are dropped even when their new value is empty. Together
    // with the empty check below, that is how "" removes a variable: MINIMAX_API_KEY set in the
    // developer's shell doesn't reach the child by default.
    if (std::none_of(env.begin(), env.end(), [&](auto& p) { return p.first == name; })) entries.push_back(entry);
  }
  for (auto& [k, v] : env) {
    if (!v.empty()) entries.push_back(k + "=" + v);
  }
  std::vector<char*> envp;
  // These pointers refer into the strings in entries, which must not be changed or moved until
  // execve has run.
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Both paths are built before the fork because allocating memory in the child would not be
  // async-signal-safe.
  std::string bin = runtime_binary().string();
  std::string err = stderr_path_.string();
  // Runs in a forked child: async-signal-safe calls only.
  auto exec_runtime = [&] {
    int null_fd = ::open("/dev/null", O_RDWR);
    int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(err_fd, 2);
    // Clears close-on-exec on the listed descriptors only. The lifeline's write end keeps the
    // flag: if the runtime held a copy of it, its read end would never reach end-of-file.
    for (int fd : launch.inherit) ::fcntl(fd, F_SETFD, 0);
    char* argv[] = {bin.data(), nullptr};
    ::execve(bin.c_str(), argv, envp.data());
    ::_exit(127);
  };

  if (launch.lifeline != Lifeline::held_by_app) {
    pid_t pid = ::fork();
    if (pid == 0) exec_runtime();
    pid_ = pid;
    if (launch.lifeline == Lifeline::held_by_test) {
      ::close(lifeline[0]);
      lifeline_write_ = lifeline[1];
    }
    return;
  }
  // The app forks the runtime and then only holds the lifeline's write end. Once the
  // app is gone, its orphan comes to this process, so the test can reap it.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  // The app's fork returns the runtime's pid to the app alone, so this pipe carries it back to the
  // test.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  pid_t app = ::fork();
  if (app == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    pid_t runtime = ::fork();
    if (runtime == 0) exec_runtime();
    ::close(lifeline[0]);
    (void)!::write(report[1], &runtime, sizeof runtime);
    // The app's copy of the write end stays open until the process dies, so killing it is what
    // cuts the lifeline.
    for (;;) ::pause();
  }
  app_pid_ = app;
  ::close(lifeline[0]);
  ::close(lifeline[1]);
  ::close(report[1]);
  pid_t runtime = -1;
  // This process has closed its own write end, so an app that dies before reporting leads to a
  // short read here and not to an endless wait.
  if (::read(report[0], &runtime, sizeof runtime) != sizeof runtime)
    throw std::runtime_error("the app did not start the runtime");
  ::close(report[0]);
  pid_ = runtime;
}

// The app must go before the runtime is stopped: only then is the runtime this process's child,
// which waitpid in stop requires.
Runtime::~Runtime() {
  if (lifeline_write_ >= 0) cut_lifeline();
  if (app_pid_ > 0) kill_app();
  if (running()) stop(SIGKILL);
}

bool Runtime::running() {
  // A child can be reaped only once, so a stored status must be answered without calling waitpid
  // again.
  if (status_) return false;
  int status = 0;
  pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
  if (reaped == pid_) {
    status_ = status;
    return false;
  }
  // Still the app's child: alive as long as it can be signalled.
  if (reaped < 0 && errno == ECHILD) return ::kill(pid_, 0) == 0;
  return true;
}

int Runtime::stop(int signal) {
  if (running()) ::kill(pid_, signal);
  return wait_exit();
}

// The value is the raw wait status, to be read with WIFEXITED and its relatives: exit code 3 comes
// back as 768, and death by SIGKILL as 9. The answer is -1 when waitpid fails, as it does while
// the runtime is still the app's child.
int Runtime::wait_exit() {
  if (!status_) {
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return -1;
    status_ = status;
  }
  return *status_;
}

std::optional<int> Runtime::wait_exit_bounded(std::chrono::seconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  // waitpid has no timeout, so this polls. running stores the status when it reaps the child,
  // which is what the last line returns.
  while (running()) {
    if (std::chrono::steady_clock::now() > until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

void Runtime::cut_lifeline() {
  ::close(lifeline_write_);
  lifeline_write_ = -1;
}

// Waiting for the app's end also ensures the runtime has been handed over to this process before
// the caller goes on to wait for it.
void Runtime::kill_app() {
  ::kill(app_pid_, SIGKILL);
  int status = 0;
  ::waitpid(app_pid_, &status, 0);
  app_pid_ = -1;
}

bool Runtime::wait_listening() {
  // 3000 rounds with 10 ms pauses give about 30 s, plus the time the requests take. Status 0 means
  // no reply came, so even an error status counts as listening.
  for (int i = 0; i < 3000 && running(); ++i) {
    if (get("/api/health").status != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool Runtime::wait_ready() {
  for (int i = 0; i < 3000 && running(); ++i) {
    auto reply = get("/api/health");
    // The checks run in this order because as_object and at throw on a wrong type or missing
    // member, and an early reply may be neither JSON nor complete.
    if (reply.status == 200 && reply.json.is_object() && reply.json.as_object().contains("status") &&
        reply.json.as_object().at("status") == "ok")
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string Runtime::stderr_text() const {
  std::ifstream in(stderr_path_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

namespace {
Reply to_reply(const std::expected<orvex::http::ClientResponse, std::string>& response) {
  Reply reply;
  if (!response) {
    reply.error = response.error();
    return reply;
  }
  reply.status = response->status;
  reply.content_type = response->header("Content-Type");
  reply.body = response->body;
  json::error_code ec;
  // With an error_code, a body that isn't JSON leaves reply.json null instead of throwing.
  auto value = json::parse(reply.body, ec);
  if (!ec) reply.json = std::move(value);
  return reply;
}
}  // namespace

Reply Runtime::send(orvex::http::ClientRequest request) const {
  // Header names are compared without regard to case, as HTTP does. A test can thus send a
  // different key by setting the header itself.
  bool named = std::any_of(request.headers.begin(), request.headers.end(),
                           [](const auto& h) { return strcasecmp(h.first.c_str(), "X-Qz-Access-Key") == 0; });
  if (!access_key_.empty() && !named) request.headers.emplace_back("X-Qz-Access-Key", access_key_);
  return to_reply(orvex::http::send("127.0.0.1", port_, request));
}

Reply Runtime::get(const std::string& path) const {
  orvex::http::ClientRequest request;
  request.target = path;
  return send(std::move(request));
}

Reply Runtime::post(const std::string& path, const std::string& body, const std::string& content_type) const {
  orvex::http::ClientRequest request;
  request.method = "POST";
  request.target = path;
  request.body = body;
  if (!body.empty()) request.content_type = content_type;
  return send(std::move(request));
}

Reply Runtime::post_json(const std::string& path, const json::value& body) const {
  return post(path, json::serialize(body));
}

Reply Runtime::act(const std::string& name, const json::object& payload) const {
  return post_json("/api/act", json::object{{"name", name}, {"as_actor", "owner"}, {"payload", payload}});
}

// "2024-01-01T09:00:00.000Z" → "Mon, 01 Jan 2024 09:00:00 -0000", as the front end writes it.
std::string header_date(const std::string& iso) {
  std::tm tm{};
  // Parsing stops after the seconds, so ".000Z" is ignored and the time is taken as UTC. Text that
  // doesn't match gives an empty string, and sample_mailbox then leaves out the Date line.
  if (!strptime(iso.c_str(), "%Y-%m-%dT%H:%M:%S", &tm)) return {};
  tm.tm_isdst = 0;
  // The round trip through seconds works out the weekday for %a, which the parsed format doesn't
  // contain.
  auto seconds = timegm(&tm);
  gmtime_r(&seconds, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S -0000", &tm);
  return buf;
}

std::vector<SampleMessage> sample_mailbox() {
  std::ifstream in(source_path("resources/sample-mailbox/day1.json"));
  std::stringstream ss;
  ss << in.rdbuf();
  // Throws on invalid JSON, including the empty text a missing file gives. The at calls below also
  // throw, so each message needs its "cc" array even when it is empty.
  auto doc = json::parse(ss.str());
  std::vector<SampleMessage> out;
  for (const auto& m : doc.at("messages").as_array()) {
    const auto& o = m.as_object();
    auto join = [](const json::array& list) {
      std::string s;
      for (const auto& v : list) s += (s.empty() ? "" : ", ") + std::string(v.as_string());
      return s;
    };
    // The same layout as the front end's formatArtifact.
    std::string raw = "From: " + std::string(o.at("from").as_string()) + "\nTo: " + join(o.at("to").as_array());
    if (!o.at("cc").as_array().empty()) raw += "\nCc: " + join(o.at("cc").as_array());
    raw += "\nSubject: " + std::string(o.at("subject").as_string());
    if (auto date = header_date(std::string(o.at("sentAt").as_string())); !date.empty()) raw += "\nDate: " + date;
    raw += "\n\n" + std::string(o.at("bodyText").as_string());
    out.push_back({std::string(o.at("id").as_string()), std::string(o.at("subject").as_string()), raw});
  }
  return out;
}

std::string attach_all(const Runtime& runtime, const std::vector<SampleMessage>& messages) {
  auto created = runtime.act("create-prospect",
                             {{"name", "Divuride: workspace"}, {"org", ""}, {"role", ""}, {"status", "prospect"}});
  std::string prospect(created.json.at("result").at("created").as_string());
  for (const auto& m : messages) {
    auto attached =
        runtime.act("attach-artifact", {{"prospect_ref", prospect}, {"raw_content", m.raw}, {"label", m.label}});
    // Messages are attached one by one in the given order. The first refusal throws, leaving the
    // earlier ones attached.
    if (attached.json.at("status") != "ok") throw std::runtime_error("attach failed: " + attached.body);
  }
  return prospect;
}

// Walks UTF-8 by lead byte and counts UTF-16 units, so the text must be valid UTF-8. In "a😀b", the
// slice [1, 3) starts at byte 1. The emoji adds 4 bytes and 2 units, so the walk stops at byte 5
// and returns the emoji alone.
std::string slice_utf16(const std::string& text, std::size_t start, std::size_t end) {
  std::size_t units = 0;
  std::size_t from = std::string::npos;
  std::size_t i = 0;
  for (; i < text.size();) {
    if (units == start && from == std::string::npos) from = i;
    if (units == end) break;
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
    units += len == 4 ? 2 : 1;
    i += len;
  }
  // A start at or beyond the end of the text gives an empty string, while an end beyond it just
  // takes the rest.
  if (from == std::string::npos) from = i;
  return text.substr(from, i - from);
}

json::array list(const json::value& view, const char* name) { return view.at(name).as_array(); }

std::string text(const json::value& record, const char* member) {
  return record.is_object() ? text(record.get_object(), member) : std::string();
}

// Missing members and values that aren't strings give "", so a test fails on its comparison. list,
// by contrast, throws when its member is missing or isn't an array.
std::string text(const json::object& o, const char* member) {
  auto it = o.find(member);
  return it != o.end() && it->value().is_string() ? std::string(it->value().get_string()) : std::string();
}

}  // namespace qz::test
