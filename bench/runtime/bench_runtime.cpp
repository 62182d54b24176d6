// The runtime supervisor from the host's side, with real child processes:
//   spawn → healthy: Supervisor::start for the real qz-runtime, from the call to its answer
//     (directories, seed, free port, spawn, health probes), median of N starts;
//   teardown: Supervisor::stop for qz-runtime (honours SIGTERM) and for the stand-in runtime
//     with QZ_STANDIN=ignore-term (SIGTERM ignored, so the 800 ms grace and SIGKILL apply);
//   for comparison, the runtime alone: the same program spawned directly and probed every
//     millisecond, which is the floor the supervisor's probing can approach.
// A program, not a test: it prints figures and asserts nothing.
//
//   bench_runtime [--build DIR] [--runs 50] [--warmup 2] [--ignore-runs 5] [--fixture FILE] [--verbose]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

#include "async/worker_pool.hpp"
#include "log/logging.hpp"
#include "result.hpp"
#include "runtime/supervisor.hpp"

// direct_start copies this environment for its child. main therefore removes the variables that
// must not be inherited before it starts anything.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orvex::Result;
using orvex::runtime::Done;
using orvex::runtime::RuntimePaths;
using orvex::runtime::Supervisor;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// stats fills this by position, so the order of the fields matters.
struct Stats {
  double median, min, max, p90;
};
// With an even count the median is the mean of the two middle values: {1, 2, 3, 4} gives 2.5. The
// p90 takes a measured sample without interpolating: for 50 samples 0.9 * 49 = 44.1, so index 44,
// and for 5 samples index 3. No samples give zeros.
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const auto n = v.size();
  if (n == 0) return {0, 0, 0, 0};
  const double med = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return {med, v.front(), v.back(), v[static_cast<std::size_t>(0.9 * static_cast<double>(n - 1))]};
}

// Runs one supervisor operation; answers its outcome and how long it took (ms).
template <typename Operation>
std::pair<Result<void>, double> timed(Operation operation) {
  // Turns the callback style of the supervisor into a blocking call. The operation has to call
  // back exactly once: without a call the wait never ends, and a second one would make set_value
  // throw.
  std::promise<Result<void>> promise;
  auto future = promise.get_future();
  const auto start = Clock::now();
  double elapsed = 0;
  operation([&](Result<void> outcome) {
    // Written before set_value, which makes it visible to the waiting thread once get returns; no
    // lock is needed. The time is taken in the callback, so waking this thread isn't counted.
    elapsed = ms_since(start);
    promise.set_value(std::move(outcome));
  });
  // Blocks until the callback has delivered its outcome, which keeps the locals it captured by
  // reference alive for as long as it uses them.
  Result<void> outcome = future.get();
  return {std::move(outcome), elapsed};
}

// Doesn't return, so the code behind a call can rely on the condition that was checked.
void fail(const std::string& text) {
  std::fprintf(stderr, "bench_runtime: %s\n", text.c_str());
  std::exit(1);
}

// ---- the runtime alone: spawned directly, probed every millisecond -----------------------

std::uint16_t free_port() {
  // Binding to port 0 lets the kernel pick an unused port, which getsockname then reports. The
  // socket is closed again so the runtime can bind it.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// One GET /api/health; true for an answer holding "status":"ok".
bool healthy(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    // "Connection: close" asks the server to hang up after its answer, and that is what ends the
    // read loop below.
    const std::string request = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      std::string answer;
      char buffer[4096];
      for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
      // Both have to hold: a 200 status line, and the status text anywhere in the answer, so
      // further fields in the body do no harm.
      ok = answer.starts_with("HTTP/1.1 200") && answer.find("\"status\":\"ok\"") != std::string::npos;
    }
  }
  ::close(fd);
  return ok;
}

// Times in milliseconds from just before the spawn. A field still at -1 means that point wasn't
// reached before the deadline.
struct Direct {
  double healthy_ms = -1;    // spawn → first healthy answer
  double listening_ms = -1;  // spawn → first accepted connection
};

Direct direct_start(const fs::path& bin, const fs::path& state_dir, const fs::path& work_dir) {
  const std::uint16_t port = free_port();
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    // Inherited values are dropped so that each of these names appears once, with the value added
    // below.
    if (entry.starts_with("PORT=") || entry.starts_with("Q7_STATE_DIR=") || entry.starts_with("Q7_BIND=")) continue;
    env_text.emplace_back(entry);
  }
  env_text.push_back("PORT=" + std::to_string(port));
  // The child changes its working directory, so the path has to be absolute. canonical also needs
  // the directory to exist already, and throws if it doesn't.
  env_text.push_back("Q7_STATE_DIR=" + fs::canonical(state_dir).string());
  env_text.push_back("Q7_BIND=127.0.0.1");
  std::vector<char*> envp;
  // Pointers are taken only after the last string was added, because growing the vector moves the
  // strings and would leave earlier pointers dangling.
  for (auto& text : env_text) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::string program = bin.string();
  char* argv[] = {program.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, work_dir.c_str());
  pid_t pid = -1;
  // Started after the environment and file actions are ready, so that preparation stays out of the
  // figures.
  const auto start = Clock::now();
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so strerror gets that value and not errno.
  if (spawned != 0) fail("posix_spawn " + program + ": " + std::strerror(spawned));

  Direct result;
  const auto deadline = start + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    // Connection attempts stop after the first success, so this field keeps the earliest time.
    // From then on only the health request is sent.
    if (result.listening_ms < 0) {
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        result.listening_ms = ms_since(start);
      ::close(fd);
    }
    // Tried in the same pass as the first successful connection, without a pause between, so
    // healthy_ms is never below listening_ms.
    if (result.listening_ms >= 0 && healthy(port)) {
      result.healthy_ms = ms_since(start);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::kill(pid, SIGTERM);
  // The child is signalled and reaped whether or not it became healthy, so the next start finds
  // the state directory free.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return result;
}

// ---- options -----------------------------------------------------------------------------

struct Options {
  fs::path build;
  // Measured cycles. The warm-up cycles run in addition to them, in the same loops.
  int runs = 50;
  // Cycles that run first and are checked like the others, but whose times are thrown away.
  int warmup = 2;
  int ignore_runs = 5;
  fs::path fixture;
  bool verbose = false;
};

// Follows the /proc link to the running program. If that can't be read, the current directory
// stands in.
fs::path self_dir() {
  std::error_code error;
  auto exe = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::current_path() : exe.parent_path();
}

Options parse_options(int argc, char** argv) {
  Options o;
  o.build = self_dir().parent_path();  // the program lives in <build>/bin
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Moves `i` on to the value, so the loop doesn't read it as an option of its own.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail(a + " needs a value");
      return argv[++i];
    };
    if (a == "--build") o.build = value();
    else if (a == "--runs") o.runs = std::stoi(value());
    else if (a == "--warmup") o.warmup = std::stoi(value());
    else if (a == "--ignore-runs") o.ignore_runs = std::stoi(value());
    else if (a == "--fixture") o.fixture = value();
    else if (a == "--verbose") o.verbose = true;
    else {
      // An unknown option exits with 2, whereas fail exits with 1.
      std::fprintf(stderr,
                   "usage: bench_runtime [--build DIR] [--runs 50] [--warmup 2] [--ignore-runs 5] "
                   "[--fixture FILE] [--verbose]\n");
      std::exit(2);
    }
  }
  // Filled in after the loop, so the fixture from the source tree is used only when none was
  // given.
  if (o.fixture.empty()) o.fixture = fs::path(ORVEX_SOURCE_DIR) / "resources" / "qz-fixture.jsonl";
  return o;
}

// `target` is text for the table only. `pass` decides the last column, and nullopt leaves it blank
// for figures that are shown without a verdict.
void print_line(const char* what, const std::vector<double>& samples, const char* target, std::optional<bool> pass) {
  const Stats s = stats(samples);
  std::printf("%-48s %8.1f %8.1f %8.1f %8.1f   %-10s %s\n", what, s.median, s.p90, s.min, s.max, target,
              pass ? (*pass ? "PASS" : "MISS") : "");
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse_options(argc, argv);
  const fs::path qz = o.build / "bin" / "qz-runtime";
  const fs::path standin = o.build / "tests" / "runtime_standin";
  for (const auto& path : {qz, standin})
    if (!fs::exists(path))
      fail("missing " + path.string() + " (cmake --build --preset release --target qz-runtime runtime_standin)");

  const fs::path root = fs::temp_directory_path() / ("orvex-bench-runtime-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  unsetenv("MINIMAX_API_KEY");
  unsetenv("QZ_STANDIN");
  // The host's loggers share one standard-output sink; the runtime's stderr lines (logged as
  // warnings by the supervisor) would bury the figures. --verbose keeps them.
  if (!o.verbose) orvex::log::get("bench")->sinks().front()->set_level(spdlog::level::err);

  double load[3] = {};
  // A first figure of -1 in the heading means the load average wasn't available.
  if (getloadavg(load, 3) < 0) load[0] = -1;
  std::printf("bench_runtime: build %s; load average %.2f %.2f %.2f; %u cores\n", o.build.c_str(), load[0], load[1],
              load[2], std::thread::hardware_concurrency());

  // Both supervisors work on this pool's context while timed blocks the main thread, so the pool
  // may be stopped only after the last timed operation.
  orvex::WorkerPool pool(2);
  auto port = std::make_shared<orvex::RuntimePort>();

  // qz-runtime through the supervisor: start (timed), stop (timed), N times. The state dir
  // persists across starts, as it does across the app's launches.
  RuntimePaths paths{qz, o.fixture, root / "qz" / "work" / "qz", root / "qz" / "work"};
  auto supervisor = Supervisor::create(paths, port, pool.context());
  std::vector<double> start_ms, stop_ms;
  std::printf("qz-runtime through the supervisor: %d warm-up + %d measured start/stop cycles\n", o.warmup, o.runs);
  // With the defaults this makes 52 cycles, of which the first 2 are dropped.
  for (int i = 0; i < o.warmup + o.runs; ++i) {
    auto [started, up] = timed([&](Done done) { supervisor->start(std::nullopt, std::move(done)); });
    if (!started) fail("start: " + started.error());
    // Read while the runtime is up, because the check after the stop needs to know which process
    // it was.
    const pid_t pid = static_cast<pid_t>(supervisor->pid());
    auto [stopped, down] = timed([&](Done done) { supervisor->stop(std::move(done)); });
    if (!stopped) fail("stop: " + stopped.error());
    // Signal 0 delivers nothing and only tests whether the process exists. An exited child that
    // wasn't reaped still counts as existing, so getting past this line shows it was reaped too.
    if (::kill(pid, 0) == 0) fail("qz-runtime still there after stop");
    // Placed after the checks, so a failure during warm-up still ends the program.
    if (i < o.warmup) continue;
    start_ms.push_back(up);
    stop_ms.push_back(down);
  }

  // The same program alone, probed every millisecond: what the runtime itself needs.
  std::vector<double> direct_healthy, direct_listening;
  for (int i = 0; i < o.warmup + o.runs; ++i) {
    // Runs on the directories the supervised cycles used, so both sets of figures start from the
    // same state. It has to come after them, because direct_start needs the state directory to
    // exist.
    Direct d = direct_start(qz, paths.state_dir, paths.work_dir);
    if (d.healthy_ms < 0) fail("qz-runtime spawned directly never answered healthy");
    if (i < o.warmup) continue;
    direct_healthy.push_back(d.healthy_ms);
    direct_listening.push_back(d.listening_ms);
  }

  // A runtime that ignores SIGTERM: the stand-in in its ignore-term mode.
  setenv("QZ_STANDIN", "ignore-term", 1);
  RuntimePaths standin_paths{standin, o.fixture, root / "standin" / "work" / "qz", root / "standin" / "work"};
  auto ignoring = Supervisor::create(standin_paths, port, pool.context());
  std::vector<double> ignore_stop_ms, standin_start_ms;
  std::printf("stand-in ignoring SIGTERM through the supervisor: %d start/stop cycles\n", o.ignore_runs);
  for (int i = 0; i < o.ignore_runs; ++i) {
    auto [started, up] = timed([&](Done done) { ignoring->start(std::nullopt, std::move(done)); });
    if (!started) fail("stand-in start: " + started.error());
    const pid_t pid = static_cast<pid_t>(ignoring->pid());
    auto [stopped, down] = timed([&](Done done) { ignoring->stop(std::move(done)); });
    if (!stopped) fail("stand-in stop: " + stopped.error());
    if (::kill(pid, 0) == 0) fail("stand-in still there after stop");
    standin_start_ms.push_back(up);
    ignore_stop_ms.push_back(down);
  }
  unsetenv("QZ_STANDIN");
  // Comes after the last operation of either supervisor, and the scratch directories are deleted
  // only after that.
  pool.stop();
  fs::remove_all(root);

  std::printf("\n%-48s %8s %8s %8s %8s   %-10s\n", "ms", "median", "p90", "min", "max", "target");
  // The one row with a verdict: the median of the supervised starts against 50 ms. A MISS is only
  // printed, and the program still ends with 0.
  print_line("qz-runtime spawn -> healthy (supervisor)", start_ms, "<= 50 ms", stats(start_ms).median <= 50);
  print_line("qz-runtime teardown, honours SIGTERM", stop_ms, "-", std::nullopt);
  print_line("stand-in teardown, ignores SIGTERM", ignore_stop_ms, "~800 ms", std::nullopt);
  print_line("  qz-runtime alone: spawn -> listening", direct_listening, "-", std::nullopt);
  print_line("  qz-runtime alone: spawn -> healthy (1 ms poll)", direct_healthy, "-", std::nullopt);
  print_line("  stand-in spawn -> healthy (supervisor)", standin_start_ms, "-", std::nullopt);
  // Printed again at the end, so a reader can tell whether the machine got busier while the
  // figures were taken.
  getloadavg(load, 3);
  std::printf("load average at the end: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  return 0;
}
