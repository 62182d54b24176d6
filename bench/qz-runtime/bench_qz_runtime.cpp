// Measures the qz-runtime program from outside, as the host sees it:
//   spawn → healthy, idle RSS, exit after the app's lifeline closes, GET /api/view with 10,000
//   records, local recognition of 8, 1,000 and 10,000 artifacts, one new artifact after
//   10,000, and one acknowledged act.
// Usage: bench_qz_runtime [path/to/qz-runtime]   (default: qz-runtime beside this program)
#include <boost/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http/client.hpp"

namespace json = boost::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// Set once at the top of main, before the first spawn, and only read after that.
fs::path g_binary;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Takes its own copy, so sorting leaves the caller's samples in the order they were measured. With
// an even count it answers the upper of the two middle values: {1, 2, 3, 4} gives 3, and 200
// samples give the one at index 100. No samples give 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Lets the kernel choose: the address keeps port 0, so bind assigns an unused one and getsockname
// reads it back. The socket is closed before returning so that the child can bind the same port
// itself.
std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// One started runtime: `port` is where call sends its requests, `pid` is what stop, rss_kib and
// cpu_ms_of work on.
struct Child {
  pid_t pid = -1;
  std::uint16_t port = 0;
};

// `lifeline`: a descriptor the child inherits as QZ_LIFELINE_FD, or -1.
Child spawn(const fs::path& state, int lifeline = -1) {
  Child c;
  c.port = free_port();
  // These strings are built before the fork and have to outlive the execve, because envp holds
  // bare pointers into them.
  std::string port = "PORT=" + std::to_string(c.port);
  std::string dir = "Q7_STATE_DIR=" + state.string();
  std::string bind = "Q7_BIND=127.0.0.1";
  std::string path = "PATH=/usr/bin:/bin";
  std::string lifeline_fd = "QZ_LIFELINE_FD=" + std::to_string(lifeline);
  // This list replaces the whole environment, so the child sees nothing of the caller's shell.
  // Without a lifeline the fifth slot is already null and ends the list one entry early.
  char* envp[] = {port.data(), dir.data(), bind.data(), path.data(), lifeline >= 0 ? lifeline_fd.data() : nullptr,
                  nullptr};
  std::string bin = g_binary.string();
  c.pid = ::fork();
  if (c.pid == 0) {
    int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    // The pipe is opened close-on-exec, so the descriptor would vanish at execve. Clearing the
    // flag here, after the fork, touches only the child's copy and only this one end.
    if (lifeline >= 0) ::fcntl(lifeline, F_SETFD, 0);
    char* argv[] = {bin.data(), nullptr};
    ::execve(bin.c_str(), argv, envp);
    ::_exit(127);
  }
  return c;
}

// Returns only once the child has exited and been reaped, so a caller may time it as the full
// shutdown and then delete the state directory.
void stop(const Child& c) {
  ::kill(c.pid, SIGTERM);
  int status = 0;
  ::waitpid(c.pid, &status, 0);
}

// Answers an error string when no response came back. A response with a failing HTTP status still
// counts as a value here, so callers that care check `status` themselves.
std::expected<orvex::http::ClientResponse, std::string> call(const Child& c, const std::string& method,
                                                             const std::string& target, const std::string& body = {}) {
  orvex::http::ClientRequest r;
  r.method = method;
  r.target = target;
  r.body = body;
  if (!body.empty()) r.content_type = "application/json";
  return orvex::http::send("127.0.0.1", c.port, r, std::chrono::minutes(10));
}

// Polls /api/health every millisecond; answers the time from fork to {"status":"ok"}.
double wait_healthy(const Child& c, Clock::time_point started) {
  for (;;) {
    auto r = call(c, "GET", "/api/health");
    // While the child is still starting, a failed request is expected and simply leads to the next
    // attempt. The body has to match to the last character; one extra field or space would keep
    // the loop polling.
    if (r && r->body == R"({"status":"ok"})") return ms_since(started);
    // After two minutes the answer is -1, which is a marker and not a duration.
    if (ms_since(started) > 120000) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    // The line reads like "VmRSS:    5120 kB". Dropping the six characters of the label leaves the
    // number, and stol skips the blanks before it and stops at the unit.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// The child's CPU time so far (user and system, /proc/<pid>/stat): on a shared machine
// the wall clock also counts other work.
double cpu_ms_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The second field is the program name in parentheses and may itself hold spaces or parentheses,
  // so the fields are counted from the last ')'.
  auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  // Skips the parenthesis and the space behind it, so the first word read is field 3; that is why
  // k starts at 3 below.
  std::istringstream fields(stat.substr(close + 2));
  std::string f;
  double utime = 0, stime = 0;
  for (int k = 3; fields >> f; ++k) {
    if (k == 14) utime = std::stod(f);
    if (k == 15) {
      stime = std::stod(f);
      break;
    }
  }
  // Both fields count clock ticks. At 100 ticks a second, 37 ticks are 370 ms and one tick is 10
  // ms, so the difference between two readings moves in steps of that size.
  return (utime + stime) * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}

fs::path fresh_state(const std::string& name, const std::string& log) {
  auto dir = fs::temp_directory_path() / ("qz-bench-" + name + "-" + std::to_string(::getpid()));
  // The name is the same for each call with the same `name` in this process, so whatever an
  // earlier round left is removed first.
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The temporary stream is closed at the end of this statement, so the log is complete before a
  // child is started on it.
  std::ofstream(dir / "log.jsonl") << log;
  return dir;
}

// A file that can't be opened gives an empty string rather than an error.
std::string file_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Turns each JSON message into plain mail text: header lines, an empty line, then the body.
// Recipients are joined with ", ", so two of them give "To: a, b", and the Cc line is left out
// when nobody is copied.
std::vector<std::string> sample_messages() {
  auto doc = json::parse(file_text(fs::path(ORVEX_SOURCE_DIR) / "resources/sample-mailbox/day1.json"));
  std::vector<std::string> out;
  for (const auto& m : doc.at("messages").as_array()) {
    const auto& o = m.as_object();
    std::string to, cc;
    for (const auto& v : o.at("to").as_array()) to += (to.empty() ? "" : ", ") + std::string(v.as_string());
    for (const auto& v : o.at("cc").as_array()) cc += (cc.empty() ? "" : ", ") + std::string(v.as_string());
    std::string raw = "From: " + std::string(o.at("from").as_string()) + "\nTo: " + to;
    if (!cc.empty()) raw += "\nCc: " + cc;
    raw +=
        "\nSubject: " + std::string(o.at("subject").as_string()) + "\n\n" + std::string(o.at("bodyText").as_string());
    out.push_back(raw);
  }
  return out;
}

// Both log builders append directly behind this text, so the fixture has to end in a newline for
// their first record to start on its own line.
std::string seed_lines() { return file_text(fs::path(ORVEX_SOURCE_DIR) / "resources/qz-fixture.jsonl"); }

// A log holding `n` artifacts made from the sample messages; every copy after the
// first eight names a different person and company, so the model keeps growing.
std::string artifact_log(std::size_t n) {
  auto messages = sample_messages();
  std::string log = seed_lines();
  // The prospect comes before the artifacts because each of them refers to it by "prospect-1".
  log +=
      R"({"ev":"put","kind":"prospects","record":{"id":"prospect-1","name":"Bench: workspace","org":"","role":"","status":"prospect"}})"
      "\n";
  for (std::size_t i = 0; i < n; ++i) {
    // The remainder picks the template and the quotient tells the copies apart: with eight
    // messages, i = 17 takes message 1 with tag "2", and "larkspur.example" becomes
    // "larkspur2.example".
    std::string raw = messages[i % messages.size()];
    if (i >= messages.size()) {
      std::string tag = std::to_string(i / messages.size());
      for (auto [from, to] :
           {std::pair<std::string, std::string>{"brindlewood.example", "brindlewood" + tag + ".example"},
            {"northgate-mutual.test", "northgate" + tag + ".test"},
            {"larkspur.example", "larkspur" + tag + ".example"}}) {
        // The search goes on behind the inserted text, so a replacement is never scanned again.
        for (auto at = raw.find(from); at != std::string::npos; at = raw.find(from, at + to.size()))
          raw.replace(at, from.size(), to);
      }
    }
    char ref[32];
    std::snprintf(ref, sizeof ref, "artifact-%06zu", i + 1);
    json::object ev{{"ev", "artifact"},
                    {"artifact_ref", ref},
                    {"prospect_ref", "prospect-1"},
                    {"label", "Message " + std::to_string(i + 1)},
                    {"raw_content", raw}};
    log += json::serialize(ev) + "\n";
  }
  return log;
}

// 10,000 records spread over the lists the workspace renders.
std::string records_log(std::size_t n) {
  std::string log = seed_lines();
  const char* kinds[] = {"identities", "organisations", "commitments", "prospects"};
  const char* refs[] = {"identity_ref", "organisation_ref", "commitment_ref", "id"};
  for (std::size_t i = 0; i < n; ++i) {
    // Goes round the four kinds, so 10,000 records make 2,500 of each. `kinds` and `refs` run in
    // parallel: i = 5 gives k = 1, an "organisations" record whose "organisation_ref" is
    // "organisations-5".
    std::size_t k = i % 4;
    json::object record{{refs[k], std::string(kinds[k]) + "-" + std::to_string(i)},
                        {"name", "Record " + std::to_string(i)},
                        {"email", "person" + std::to_string(i) + "@bench.example"},
                        {"org", "Bench Org " + std::to_string(i % 97)},
                        {"role", "Role " + std::to_string(i % 13)},
                        {"what", "I'll send the quarterly figures by end of week"},
                        {"status", "open"}};
    log += json::serialize(json::object{{"ev", "put"}, {"kind", kinds[k]}, {"record", record}}) + "\n";
  }
  return log;
}

// The goal is only printed beside the figure. It isn't compared with it and doesn't affect the
// exit status.
void report(const char* what, double value, const char* unit, const char* goal = "") {
  std::printf("  %-46s %10.1f %-4s %s\n", what, value, unit, goal);
}

}  // namespace

int main(int argc, char** argv) {
  g_binary = argc > 1 ? fs::path(argv[1]) : fs::canonical("/proc/self/exe").parent_path() / "qz-runtime";
  if (!fs::exists(g_binary)) {
    std::fprintf(stderr, "no qz-runtime at %s\n", g_binary.c_str());
    return 1;
  }
  std::printf("qz-runtime benchmark (%s)\n", g_binary.c_str());

  // Spawn → healthy on a seeded state, and idle RSS.
  {
    std::vector<double> times;
    std::vector<double> rss;
    for (int i = 0; i < 15; ++i) {
      // A new directory for each round, so each start replays just the seed and nothing an earlier
      // child wrote.
      auto state = fresh_state("spawn", seed_lines());
      // Taken before the fork, so the figure covers process creation as well as the runtime's own
      // start.
      auto started = Clock::now();
      auto child = spawn(state);
      times.push_back(wait_healthy(child, started));
      // Gives the runtime time to settle before its memory is read. The start time is already
      // recorded, so the pause doesn't count in it.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      // Has to be read before stop, because the /proc entry goes away with the process.
      rss.push_back(double(rss_kib(child.pid)) / 1024.0);
      stop(child);
      fs::remove_all(state);
    }
    report("spawn → healthy, median of 15", median(times), "ms", "(goal ≤ 50 ms)");
    report("spawn → healthy, slowest of 15", *std::max_element(times.begin(), times.end()), "ms");
    report("idle RSS after start, median", median(rss), "MiB", "(goal ≤ 15 MiB)");
  }

  // How soon the runtime is gone once the app is: the lifeline's write end closed,
  // and SIGTERM for comparison. Each time runs to the child's exit as waitpid sees it.
  {
    std::vector<double> lifeline_times;
    std::vector<double> sigterm_times;
    for (int i = 0; i < 15; ++i) {
      auto state = fresh_state("lifeline", seed_lines());
      int ends[2];
      // Both ends are close-on-exec and spawn clears that for the read end only. If the child also
      // kept the write end, closing ours wouldn't be the last close and it would never see end of
      // file.
      if (::pipe2(ends, O_CLOEXEC) != 0) return 1;
      auto child = spawn(state, ends[0]);
      ::close(ends[0]);
      // Waits until the runtime is up, so the figure measures the exit of a running program and
      // not one cut off during its start.
      wait_healthy(child, Clock::now());
      auto t = Clock::now();
      ::close(ends[1]);
      int status = 0;
      ::waitpid(child.pid, &status, 0);
      lifeline_times.push_back(ms_since(t));

      // The comparison child has no lifeline. It can reuse the state directory because the first
      // child has been waited for by now.
      auto other = spawn(state);
      wait_healthy(other, Clock::now());
      t = Clock::now();
      stop(other);
      sigterm_times.push_back(ms_since(t));
      fs::remove_all(state);
    }
    report("lifeline closed → exited, median of 15", median(lifeline_times), "ms", "(goal ≤ 1000 ms)");
    report("lifeline closed → exited, slowest of 15", *std::max_element(lifeline_times.begin(), lifeline_times.end()),
           "ms");
    report("SIGTERM → exited, median of 15", median(sigterm_times), "ms");
  }

  // One acknowledged act (written and fdatasync'd before the answer).
  {
    auto state = fresh_state("act", seed_lines());
    auto child = spawn(state);
    wait_healthy(child, Clock::now());
    std::vector<double> times;
    for (int i = 0; i < 200; ++i) {
      auto t = Clock::now();
      // The loop index goes into the prospect's name, so the acts create "P0" to "P199" rather
      // than the same one again.
      call(child, "POST", "/api/act",
           R"({"name":"create-prospect","as_actor":"owner","payload":{"name":"P)" + std::to_string(i) +
               R"(","org":"","role":"","status":"prospect"}})");
      times.push_back(ms_since(t));
    }
    report("POST /api/act create-prospect, median of 200", median(times), "ms");
    stop(child);
    fs::remove_all(state);
  }

  // GET /api/view with 10,000 records.
  {
    auto state = fresh_state("view", records_log(10000));
    auto started = Clock::now();
    auto child = spawn(state);
    // This start includes replaying the whole log, unlike the seeded starts above.
    double ready = wait_healthy(child, started);
    std::vector<double> times;
    std::size_t bytes = 0;
    for (int i = 0; i < 20; ++i) {
      auto t = Clock::now();
      auto r = call(child, "GET", "/api/view");
      times.push_back(ms_since(t));
      // Keeps the size of the last answer only; 0 means that request got no response.
      bytes = r ? r->body.size() : 0;
    }
    report("spawn → healthy, replaying 10,000 records", ready, "ms");
    report("GET /api/view, 10,000 records, median of 20", median(times), "ms");
    report("  view size", double(bytes) / 1024.0, "KiB");
    // Read after the 20 views, so it includes whatever memory serving them left in use.
    report("RSS holding 10,000 records", double(rss_kib(child.pid)) / 1024.0, "MiB");
    stop(child);
    fs::remove_all(state);
  }

  // Local recognition of 8 and of 1,000 artifacts.
  for (std::size_t n : {std::size_t{8}, std::size_t{1000}}) {
    auto state = fresh_state("recognize", artifact_log(n));
    auto child = spawn(state);
    wait_healthy(child, Clock::now());
    auto t = Clock::now();
    auto r = call(child, "POST", "/api/recognize");
    // Stored before the stats request, which would otherwise be counted too.
    double took = ms_since(t);
    auto stats = call(child, "GET", "/api/stats");
    std::string label = "POST /api/recognize, " + std::to_string(n) + " artifacts (local)";
    report(label.c_str(), took, "ms");
    if (stats) std::printf("    %s\n", stats->body.c_str());
    // Without a response the text is the transport error, otherwise the body the runtime answered
    // with.
    if (!r || r->status != 200) std::printf("    failed: %s\n", r ? r->body.c_str() : r.error().c_str());
    stop(child);
    fs::remove_all(state);
  }
  // 10,000 artifacts on a first call, then one attached artifact at a time: only the
  // new one is analysed and only what it adds is recorded.
  {
    auto state = fresh_state("incremental", artifact_log(10000));
    auto child = spawn(state);
    wait_healthy(child, Clock::now());
    // The wall clock starts before the /proc reading and is evaluated before the second one, so it
    // covers the first reading as well as the request.
    auto t = Clock::now();
    double cpu = cpu_ms_of(child.pid);
    auto first = call(child, "POST", "/api/recognize");
    report("POST /api/recognize, 10,000 artifacts (local)", ms_since(t), "ms", "(goal ≤ 2000 ms)");
    report("  the runtime's CPU time for it", cpu_ms_of(child.pid) - cpu, "ms");
    if (!first || first->status != 200)
      std::printf("    failed: %s\n", first ? first->body.c_str() : first.error().c_str());
    auto messages = sample_messages();
    std::vector<double> times, cpu_times;
    for (int i = 0; i < 10; ++i) {
      std::string raw = messages[i % messages.size()];
      std::string tag = "n" + std::to_string(i);
      // Puts the tag in front of the word, as in "n3brindlewood". The search resumes one character
      // past the word's new start; any earlier and it would find the same word again and never
      // finish.
      for (auto at = raw.find("brindlewood"); at != std::string::npos;
           at = raw.find("brindlewood", at + tag.size() + 1))
        raw.insert(at, tag);
      json::object act{
          {"name", "attach-artifact"},
          {"as_actor", "owner"},
          {"payload", json::object{{"prospect_ref", "prospect-1"}, {"raw_content", raw}, {"label", "New " + tag}}}};
      // Attached before both clocks start, so the figures cover recognition alone and not the act
      // that adds the artifact.
      call(child, "POST", "/api/act", json::serialize(act));
      auto t1 = Clock::now();
      double c1 = cpu_ms_of(child.pid);
      auto r = call(child, "POST", "/api/recognize");
      times.push_back(ms_since(t1));
      cpu_times.push_back(cpu_ms_of(child.pid) - c1);
      if (!r || r->status != 200) std::printf("    failed: %s\n", r ? r->body.c_str() : r.error().c_str());
    }
    report("  then one new artifact, median of 10", median(times), "ms", "(goal ≤ 50 ms)");
    report("  then one new artifact, slowest of 10", *std::max_element(times.begin(), times.end()), "ms");
    report("  the runtime's CPU time for one, median of 10", median(cpu_times), "ms");
    stop(child);
    fs::remove_all(state);
  }
  return 0;
}
