#include "runtime/supervisor.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <spdlog/spdlog.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "async/async_mutex.hpp"
#include "files/private_files.hpp"
#include "log/logging.hpp"
#include "result.hpp"
#include "runtime/child_process.hpp"

namespace orvex::runtime {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

namespace {

constexpr auto k_grace = 800ms;           // SIGTERM → SIGKILL
constexpr auto k_teardown_wait = 2500ms;  // a teardown waits this long for its watcher
constexpr auto k_probe_interval = 250ms;
constexpr auto k_probe_timeout = 2s;  // one health probe; a silent runtime cannot hold the lock
constexpr std::size_t k_stderr_buffer = 8 * 1024;
constexpr int k_lifeline_fd = 3;  // the runtime's end of the lifeline pipe
constexpr const char* k_pid_file = "qz-runtime.pid";
constexpr const char* k_access_key_header = "X-Qz-Access-Key";

auto logger() { return log::get("supervisor"); }

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// The child's exit, observed through its pidfd (no polling, no foreign pid reaped).
class ExitWatch {
 public:
  ExitWatch(const asio::any_io_executor& executor, ChildProcess& child) : child_(child), descriptor_(executor) {
    if (child.pidfd() >= 0) descriptor_.assign(::dup(child.pidfd()));
  }
  // Waits until the child has exited, then reaps it. A cancelled wait (the other side of
  // a select won) returns without reaping: the child may well be alive. Readiness is only
  // a hint: the exit is confirmed with a non-blocking reap before the wait ends.
  asio::awaitable<void> wait() {
    for (;;) {
      if (child_.try_reap()) co_return;
      if (descriptor_.is_open()) {
        auto [error] = co_await descriptor_.async_wait(asio::posix::descriptor_base::wait_read,
                                                       asio::as_tuple(asio::use_awaitable));
        if (error) co_return;
        if (child_.try_reap()) co_return;
      }
      co_await sleep_for(descriptor_.is_open() ? 10ms : 20ms);  // no pidfd, or an early wake-up
      auto state = co_await asio::this_coro::cancellation_state;
      if (state.cancelled() != asio::cancellation_type::none) co_return;
    }
  }
  // Answers whether the child exited (and was reaped) within `limit`.
  asio::awaitable<bool> wait_for(std::chrono::steady_clock::duration limit) {
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto first = co_await (wait() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    co_return first.index() == 0;
  }

 private:
  ChildProcess& child_;
  asio::posix::stream_descriptor descriptor_;
};

// SIGTERM; up to 800 ms for the child to go; then SIGKILL and wait for it.
asio::awaitable<void> graceful_kill(ChildProcess& child) {
  ExitWatch exit(co_await asio::this_coro::executor, child);
  child.signal(SIGTERM);
  if (co_await exit.wait_for(k_grace)) co_return;
  child.signal(SIGKILL);
  co_await exit.wait();
}

// Logs each line the runtime writes to its standard error, as "qz-runtime: <line>".
asio::awaitable<void> forward_stderr(int fd) {
  asio::posix::stream_descriptor stream(co_await asio::this_coro::executor, fd);
  std::string buffer;
  for (;;) {
    auto [error, size] = co_await asio::async_read_until(stream, asio::dynamic_buffer(buffer, k_stderr_buffer), '\n',
                                                         asio::as_tuple(asio::use_awaitable));
    if (!error) {
      std::string line = buffer.substr(0, size - 1);
      buffer.erase(0, size);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      logger()->warn("qz-runtime: {}", line);
    } else if (error == asio::error::not_found && !buffer.empty()) {
      logger()->warn("qz-runtime: {}", buffer);  // a line longer than the buffer
      buffer.clear();
    } else {
      if (!buffer.empty()) logger()->warn("qz-runtime: {}", buffer);
      co_return;  // end of the stream, or a read error (dropped)
    }
  }
}

// GET /api/health: healthy only for a 2xx answer whose JSON body has "status": "ok".
// Redirects are not followed; each probe is bounded.
asio::awaitable<bool> is_healthy(std::uint16_t port, const std::string& access_key) {
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  stream.expires_after(k_probe_timeout);
  auto [connect_error] = co_await stream.async_connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port),
                                                       asio::as_tuple(asio::use_awaitable));
  if (connect_error) co_return false;
  http::request<http::empty_body> request{http::verb::get, "/api/health", 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  request.set(http::field::connection, "close");
  if (!access_key.empty()) request.set(k_access_key_header, access_key);
  auto [write_error, written] = co_await http::async_write(stream, request, asio::as_tuple(asio::use_awaitable));
  if (write_error) co_return false;
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024);
  auto [read_error, read] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
  if (read_error) co_return false;
  const auto& response = parser.get();
  if (response.result_int() < 200 || response.result_int() > 299) co_return false;
  boost::json::error_code json_error;
  auto body = boost::json::parse(response.body(), json_error);
  if (json_error || !body.is_object()) co_return false;
  const auto* status = body.get_object().if_contains("status");
  co_return status && status->is_string() && status->get_string() == "ok";
}

// Waits until something accepts connections on the port, the child exits, or `until`.
asio::awaitable<void> await_listening(ChildProcess& child, std::uint16_t port,
                                      std::chrono::steady_clock::time_point until) {
  const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  while (std::chrono::steady_clock::now() < until && !child.try_reap()) {
    asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
    auto [error] = co_await socket.async_connect(endpoint, asio::as_tuple(asio::use_awaitable));
    if (!error) co_return;
    co_await sleep_for(5ms);
  }
}

Result<std::uint16_t> free_port(asio::io_context& io) {
  boost::system::error_code error;
  asio::ip::tcp::acceptor acceptor(io);
  acceptor.open(asio::ip::tcp::v4(), error);
  if (!error) acceptor.bind({asio::ip::address_v4::loopback(), 0}, error);
  if (error) return std::unexpected("free_port: " + error.message());
  const auto port = acceptor.local_endpoint(error).port();
  if (error) return std::unexpected("free_port: " + error.message());
  return port;
}

// Copies the fixture into an empty or missing state log; a non-empty log is kept.
Result<void> seed_state_if_empty(const RuntimePaths& paths) {
  if (auto made = files::make_private_dir(paths.state_dir); !made)
    return std::unexpected("qz-runtime state dir: " + made.error());
  std::error_code error;
  const fs::path log = paths.state_dir / "log.jsonl";
  if (fs::is_regular_file(log, error) && fs::file_size(log, error) > 0 && !error) return {};
  if (!fs::is_regular_file(paths.fixture, error)) return {};  // no seed: the runtime starts empty
  // Not copy_file: it would give the log the fixture's mode (0644), and the log is the user's mail.
  std::ifstream seed(paths.fixture, std::ios::binary);
  auto fd = files::open_private_file(log, O_WRONLY | O_TRUNC);
  if (!fd) return std::unexpected("seed fixture: " + fd.error());
  char buffer[1 << 16];
  bool written = true;
  while (written) {
    seed.read(buffer, sizeof buffer);
    const auto count = seed.gcount();
    if (count <= 0) break;
    written = ::write(*fd, buffer, static_cast<std::size_t>(count)) == count;
  }
  ::close(*fd);
  if (!written || seed.bad()) return std::unexpected("seed fixture: cannot copy " + paths.fixture.string());
  return {};
}

// Waits until the process behind `pidfd` has exited or `limit` has passed; answers whether
// it exited.
asio::awaitable<bool> exited_within(int pidfd, std::chrono::steady_clock::duration limit) {
  asio::posix::stream_descriptor descriptor(co_await asio::this_coro::executor, ::dup(pidfd));
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto first =
      co_await (descriptor.async_wait(asio::posix::descriptor_base::wait_read, asio::as_tuple(asio::use_awaitable)) ||
                timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  co_return first.index() == 0;
}

std::string exe_of(pid_t pid) {
  std::error_code error;
  std::string target = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
  constexpr std::string_view deleted = " (deleted)";  // the program was replaced since it started
  if (target.ends_with(deleted)) target.erase(target.size() - deleted.size());
  return target;
}

// A runtime left behind by an earlier run of the app (killed before its runtime noticed, or
// from a version without the lifeline) still holds the state directory's lock, and every
// launch would fail. It recorded its pid in the state directory; when that pid is still our
// runtime program, stop it: SIGTERM, the grace period, SIGKILL.
asio::awaitable<void> stop_stale_runtime(const fs::path& state_dir, const fs::path& program) {
  std::ifstream file(state_dir / k_pid_file);
  long pid = 0;
  if (!(file >> pid) || pid <= 1 || pid == ::getpid()) co_return;
  // The pidfd first, then the identity check: if the pid was reused in between, the pidfd's
  // process has gone and signalling it does nothing.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (pidfd < 0) co_return;
  std::error_code error;
  const fs::path expected = fs::canonical(program, error);
  if (!error && exe_of(static_cast<pid_t>(pid)) == expected.string()) {
    logger()->warn("stopping a qz-runtime left running by an earlier run (pid {})", pid);
    send_signal(pidfd, SIGTERM);
    if (!co_await exited_within(pidfd, k_grace)) {
      send_signal(pidfd, SIGKILL);
      (void)co_await exited_within(pidfd, k_teardown_wait);
    }
  }
  ::close(pidfd);
}

struct Running {
  std::shared_ptr<async::OneShot> stop;
  std::shared_ptr<async::OneShot> exited;
};

}  // namespace

struct Supervisor::Impl {
  explicit Impl(asio::io_context& io) : io(io), slot_mutex(io.get_executor()) {}
  asio::io_context& io;
  async::AsyncMutex slot_mutex;
  std::optional<Running> slot;  // only touched with slot_mutex held

  // Holds the slot's lock for one operation; released however the operation ends.
  struct SlotLock {
    async::AsyncMutex& mutex;
    ~SlotLock() { mutex.unlock(); }
  };

  static asio::awaitable<void> teardown(std::shared_ptr<Supervisor> self);
  static asio::awaitable<Result<void>> boot(std::shared_ptr<Supervisor> self, std::optional<RuntimeKey> key);
  static asio::awaitable<void> watch(std::shared_ptr<Supervisor> self, ChildProcess child, std::uint64_t generation,
                                     std::shared_ptr<async::OneShot> stop, std::shared_ptr<async::OneShot> exited);
  static void run(std::shared_ptr<Supervisor> self, asio::awaitable<Result<void>> operation, Done done);
};

asio::awaitable<void> Supervisor::Impl::teardown(std::shared_ptr<Supervisor> self) {
  auto& slot = self->impl_->slot;
  if (!slot) co_return;
  Running running = std::move(*slot);
  slot.reset();
  ++self->generation_;
  running.stop->fire();
  asio::steady_timer timer(co_await asio::this_coro::executor, k_teardown_wait);
  co_await (running.exited->wait() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  self->port_->port.store(0);
  self->pid_.store(0);
}

asio::awaitable<Result<void>> Supervisor::Impl::boot(std::shared_ptr<Supervisor> self, std::optional<RuntimeKey> key) {
  const RuntimePaths& paths = self->paths_;
  if (self->impl_->slot) co_await teardown(self);

  std::error_code error;
  fs::permissions(paths.bin, fs::perms(0755), fs::perm_options::replace, error);  // failure ignored
  error.clear();
  if (auto made = files::make_private_dir(paths.work_dir); !made)
    co_return std::unexpected("qz-runtime work dir: " + made.error());
  if (auto seeded = seed_state_if_empty(paths); !seeded) co_return seeded;
  const fs::path work_dir = fs::canonical(paths.work_dir, error);
  if (error) co_return std::unexpected("canonicalize work dir: " + error.message());
  const fs::path state_dir = fs::canonical(paths.state_dir, error);
  if (error) co_return std::unexpected("canonicalize state dir: " + error.message());
  auto port = free_port(self->impl_->io);
  if (!port) co_return std::unexpected(port.error());

  co_await stop_stale_runtime(state_dir, paths.bin);

  SpawnSpec spec{paths.bin, {}, work_dir, k_lifeline_fd};
  for (const auto& name : self->options_.inherited_env) {
    if (const char* value = std::getenv(name.c_str())) spec.env.emplace_back(name, value);
  }
  spec.env.emplace_back("Q7_STATE_DIR", state_dir.string());
  spec.env.emplace_back("PORT", std::to_string(*port));
  spec.env.emplace_back("Q7_BIND", "127.0.0.1");
  spec.env.emplace_back("QZ_LIFELINE_FD", std::to_string(k_lifeline_fd));
  if (!self->port_->access_key.empty()) spec.env.emplace_back("QZ_ACCESS_KEY", self->port_->access_key);
  if (key) {
    // The provider travels with the key: the runtime refuses a key that is not its provider's.
    spec.env.emplace_back("MINIMAX_API_KEY", key->secret);
    spec.env.emplace_back("QZ_AI_PROVIDER", key->provider);
  }
  auto spawned = ChildProcess::spawn(spec);
  if (!spawned) co_return std::unexpected("spawn qz-runtime: " + spawned.error());
  ChildProcess child = std::move(*spawned);
  self->pid_.store(static_cast<std::uint32_t>(child.pid()));
  self->set_exit_target(child);

  // The exit stop sets the flag before reading the pid: either it signalled this child or
  // the launch sees the flag here.
  if (self->stopping_.load()) {
    co_await graceful_kill(child);
    self->clear_exit_target(child.pid());
    self->pid_.store(0);
    co_return std::unexpected("qz-runtime boot aborted: app is shutting down");
  }

  asio::co_spawn(self->impl_->io, forward_stderr(child.take_stderr()), asio::detached);

  const auto deadline = std::chrono::steady_clock::now() + self->options_.health_timeout;
  std::optional<std::string> failure;
  // A freshly started runtime is not listening yet; a first probe now would fail and cost
  // a whole probe interval. Wait (briefly, by connecting) until the port accepts.
  co_await await_listening(child, *port, std::min(deadline, std::chrono::steady_clock::now() + k_probe_interval));
  for (;;) {
    if (auto status = child.try_reap()) {
      failure = "qz-runtime exited during startup (status " + *status + ")";
      break;
    }
    if (co_await is_healthy(*port, self->port_->access_key)) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      failure = "qz-runtime did not become healthy in time";
      break;
    }
    co_await sleep_for(k_probe_interval);
  }
  if (failure) {
    co_await graceful_kill(child);
    self->clear_exit_target(child.pid());
    self->pid_.store(0);
    co_return std::unexpected(*failure);
  }

  const std::uint64_t generation = ++self->generation_;
  self->port_->port.store(*port);
  auto stop = std::make_shared<async::OneShot>(self->impl_->io.get_executor());
  auto exited = std::make_shared<async::OneShot>(self->impl_->io.get_executor());
  asio::co_spawn(self->impl_->io, watch(self, std::move(child), generation, stop, exited), asio::detached);
  self->impl_->slot = Running{stop, exited};
  co_return Result<void>{};
}

asio::awaitable<void> Supervisor::Impl::watch(std::shared_ptr<Supervisor> self, ChildProcess child,
                                              std::uint64_t generation, std::shared_ptr<async::OneShot> stop,
                                              std::shared_ptr<async::OneShot> exited) {
  {
    ExitWatch exit(co_await asio::this_coro::executor, child);
    auto first = co_await (stop->wait() || exit.wait());
    if (first.index() == 0) co_await graceful_kill(child);
  }
  self->clear_exit_target(child.pid());
  // Port and pid are this runtime's only while no teardown, newer launch or exit stop has
  // moved on; otherwise they may already be a newer runtime's.
  if (self->generation_.load() == generation && !self->stopping_.load()) {
    self->port_->port.store(0);
    self->pid_.store(0);
  }
  exited->fire();
}

void Supervisor::Impl::run(std::shared_ptr<Supervisor> self, asio::awaitable<Result<void>> operation, Done done) {
  // The place in the queue is taken here, so operations run in the order they were asked for.
  auto turn = self->impl_->slot_mutex.enqueue();
  asio::co_spawn(
      self->impl_->io,
      [self, turn, operation = std::move(operation)]() mutable -> asio::awaitable<Result<void>> {
        if (turn) co_await turn->wait();
        SlotLock lock{self->impl_->slot_mutex};
        co_return co_await std::move(operation);
      },
      [done = std::move(done)](std::exception_ptr failure, Result<void> outcome) {
        if (failure) {
          std::string reason = "unknown failure";
          try {
            std::rethrow_exception(failure);
          } catch (const std::exception& e) {
            reason = e.what();
          } catch (...) {
          }
          outcome = std::unexpected("qz-runtime task failed: " + reason);
        }
        if (done) done(std::move(outcome));
      });
}

std::shared_ptr<Supervisor> Supervisor::create(RuntimePaths paths, std::shared_ptr<RuntimePort> port,
                                               asio::io_context& io, Options options) {
  return std::shared_ptr<Supervisor>(new Supervisor(std::move(paths), std::move(port), io, std::move(options)));
}

Supervisor::Supervisor(RuntimePaths paths, std::shared_ptr<RuntimePort> port, asio::io_context& io, Options options)
    : paths_(std::move(paths)),
      options_(std::move(options)),
      port_(std::move(port)),
      impl_(std::make_unique<Impl>(io)) {}

Supervisor::~Supervisor() {
  if (exit_target_pidfd_ >= 0) ::close(exit_target_pidfd_);
}

void Supervisor::start(std::optional<RuntimeKey> key, Done done) {
  auto self = shared_from_this();
  Impl::run(self, Impl::boot(self, std::move(key)), std::move(done));
}

void Supervisor::reconfigure(std::optional<RuntimeKey> key, Done done) {
  auto self = shared_from_this();
  auto operation = [](std::shared_ptr<Supervisor> self,
                      std::optional<RuntimeKey> key) -> asio::awaitable<Result<void>> {
    co_await Impl::teardown(self);
    Result<void> first = co_await Impl::boot(self, std::move(key));
    if (!first) (void)co_await Impl::boot(self, std::nullopt);  // keyless fallback; its result is not reported
    co_return first;
  };
  Impl::run(self, operation(self, std::move(key)), std::move(done));
}

void Supervisor::stop(Done done) {
  auto self = shared_from_this();
  auto operation = [](std::shared_ptr<Supervisor> self) -> asio::awaitable<Result<void>> {
    co_await Impl::teardown(self);
    co_return Result<void>{};
  };
  Impl::run(self, operation(self), std::move(done));
}

void Supervisor::set_exit_target(const ChildProcess& child) {
  std::lock_guard lock(exit_target_mutex_);
  if (exit_target_pidfd_ >= 0) ::close(exit_target_pidfd_);
  exit_target_pid_ = static_cast<std::uint32_t>(child.pid());
  exit_target_pidfd_ = child.pidfd() >= 0 ? ::dup(child.pidfd()) : -1;
}

void Supervisor::clear_exit_target(pid_t pid) {
  std::lock_guard lock(exit_target_mutex_);
  if (exit_target_pid_ != static_cast<std::uint32_t>(pid)) return;
  if (exit_target_pidfd_ >= 0) ::close(exit_target_pidfd_);
  exit_target_pid_ = 0;
  exit_target_pidfd_ = -1;
}

bool Supervisor::stop_on_exit() {
  // The flag first: a launch that spawns after this sees it and ends its own child.
  if (stopping_.exchange(true)) return false;
  int pidfd = -1;
  std::uint32_t pid = 0;
  {
    std::lock_guard lock(exit_target_mutex_);
    pid = exit_target_pid_;
    if (exit_target_pidfd_ >= 0) pidfd = ::dup(exit_target_pidfd_);
  }
  if (pid != 0) {
    log::get("supervisor")->info("app exiting — stopping qz-runtime (pid {})", pid);
    if (pidfd >= 0) {
      send_signal(pidfd, SIGTERM);
      pollfd exited{pidfd, POLLIN, 0};
      int ready;
      do {
        ready = ::poll(&exited, 1, static_cast<int>(k_grace.count()));
      } while (ready < 0 && errno == EINTR);
      if (ready == 0) send_signal(pidfd, SIGKILL);
      ::close(pidfd);
    }
  }
  port_->port.store(0);
  pid_.store(0);
  return true;
}

}  // namespace orvex::runtime
