#include "runtime.hpp"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <atomic>
#include <csignal>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "api.hpp"
#include "caller_check.hpp"
#include "config.hpp"
#include "files/private_files.hpp"
#include "http/server.hpp"
#include "lifeline.hpp"
#include "pid_file.hpp"
#include "routes.hpp"
#include "store.hpp"

namespace qz {
using orvex::http::Request;
using orvex::http::Respond;

namespace {

// Diagnostics go to standard error only; the host logs each line.
std::shared_ptr<spdlog::logger> make_logger() {
  auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  auto logger = std::make_shared<spdlog::logger>("qz-runtime", sink);
  logger->set_pattern("%Y-%m-%dT%H:%M:%S.%e %l %v");
  logger->set_level(spdlog::level::info);
  logger->flush_on(spdlog::level::info);
  return logger;
}

// The front door: the caller checks, then the route table.
class Service {
 public:
  Service(Config config, std::shared_ptr<spdlog::logger> log)
      : callers_(config.bind, config.port, config.access_key), api_(std::move(config), std::move(log)) {}

  void set_store(std::unique_ptr<Store> store) {
    api_.store = std::move(store);
    api_.ready.store(true);
  }
  const std::shared_ptr<spdlog::logger>& log() const { return api_.log; }
  void stop() {
    api_.stopping.store(true);
    api_.recognition.stop();
  }

  void handle(Request request, Respond respond) {
    if (auto refusal = callers_.refuse(request)) {
      note(*refusal);
      return respond(error_response(refusal->status, refusal->message));
    }
    dispatch(api_, request, std::move(respond));
  }

 private:
  // Any page in the browser can send refused requests, as many as it likes: the
  // first of each status is worth a line in the host's log, the rest are not.
  void note(const Refusal& refusal) {
    std::lock_guard lock(refusals_mutex_);
    if (!logged_refusals_.insert(refusal.status).second) return;
    api_.log->warn("{} (answered {}; further refusals with that status are not logged)", refusal.message,
                   refusal.status);
  }

  CallerCheck callers_;
  std::mutex refusals_mutex_;
  std::set<unsigned> logged_refusals_;
  Api api_;
};

// Listens on the configured loopback address; every request goes to `service`.
orvex::Result<std::unique_ptr<orvex::http::Server>> serve(boost::asio::io_context& context, const Config& config,
                                                          Service& service) {
  orvex::http::ServerOptions options;
  options.body_limit = std::size_t{1} << 20;
  options.refusal = error_response;
  // Out of file handles (a local caller holding connections, or a leak): said once.
  options.on_out_of_handles = [log = service.log(), said = std::make_shared<std::atomic<bool>>(false)](
                                  const std::string& error, std::chrono::milliseconds wait) {
    if (!said->exchange(true))
      log->warn("cannot accept connections: {}; retrying in {} ms, then less often", error, wait.count());
  };
  return orvex::http::Server::listen(
      context, config.bind, config.port,
      [&service](Request request, Respond respond) { service.handle(std::move(request), std::move(respond)); },
      options);
}

// With a start gate (a FIFO), the log is read only once a line arrives there: until
// then health answers "starting" and every other call 503.
void wait_at_start_gate(const Config& config) {
  if (config.start_gate.empty()) return;
  std::ifstream gate(config.start_gate);
  std::string line;
  std::getline(gate, line);
}

// Opens the state directory's store; the pid file is written once the directory is
// locked, into `pid_file`.
std::expected<std::unique_ptr<Store>, std::string> open_store(const Config& config, std::shared_ptr<spdlog::logger> log,
                                                              std::optional<PidFile>& pid_file) {
  // The log holds every message body: a state folder of our own is the owner's alone, and
  // one left readable by an earlier version is tightened before anything is read from it.
  // (Without Q7_STATE_DIR the state lives in the working folder, which is not ours to change.)
  if (config.own_state_dir) {
    if (auto made = orvex::files::make_private_dir(config.state_dir); !made) return std::unexpected(made.error());
    if (auto tightened = orvex::files::tighten_tree(config.state_dir); !tightened)
      return std::unexpected(tightened.error());
  }
  return Store::open(
      config.state_dir, [log](const std::string& warning) { log->warn("{}", warning); },
      [&]() -> std::expected<void, std::string> {
        auto written = PidFile::write(config.state_dir);
        if (!written) return std::unexpected(written.error());
        pid_file.emplace(std::move(*written));
        return {};
      });
}

}  // namespace

int run() {
  auto log = make_logger();
  auto config = read_config();
  if (!config) {
    log->error("{}", config.error());
    return 2;
  }
  if (!config->refused_key.empty()) log->warn("{}: recognition stays local", config->refused_key);
  Service service(*config, log);
  boost::asio::io_context context;
  auto server = serve(context, *config, service);
  if (!server) {
    log->error("cannot serve: {}", server.error());
    return 1;
  }
  // SIGTERM, SIGINT and the end of the app's lifeline all stop the same way:
  // no new requests, recognition told to stop, and the log closed by the return.
  std::atomic<bool> stopping{false};
  auto stop = [&](const std::string& why) {
    if (stopping.exchange(true)) return;
    log->info("{}: stopping", why);
    service.stop();
    (*server)->close();
    context.stop();
  };
  boost::asio::signal_set signals(context, SIGTERM, SIGINT);
  signals.async_wait([&](const boost::system::error_code& ec, int signal) {
    if (!ec) stop("signal " + std::to_string(signal));
  });
  std::optional<Lifeline> lifeline;
  if (config->lifeline_fd >= 0)
    lifeline.emplace(context, config->lifeline_fd, [&] { stop("the app's lifeline closed"); });
  std::signal(SIGPIPE, SIG_IGN);
  std::thread io([&context] { context.run(); });

  wait_at_start_gate(*config);
  std::optional<PidFile> pid_file;  // destroyed before the store lets go of the directory's lock
  auto store = open_store(*config, log, pid_file);
  if (!store) {
    log->error("cannot load state: {}", store.error());
    context.stop();
    io.join();
    return 1;
  }
  auto events = (*store)->replayed_events();
  service.set_store(std::move(*store));
  if (!stopping.load()) {
    log->info("serving on {}:{} ({} events replayed, recognition {})", config->bind, (*server)->port(), events,
              config->minimax_key.empty() ? "local" : "local + MiniMax");
  }
  io.join();
  service.stop();
  return 0;
}

}  // namespace qz
