#include "runtime.hpp"

#include <curl/curl.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/json.hpp>

#include <atomic>
#include <csignal>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "async/worker_pool.hpp"
#include "caller_check.hpp"
#include "config.hpp"
#include "http/server.hpp"
#include "lifeline.hpp"
#include "minimax.hpp"
#include "pid_file.hpp"
#include "recognizer.hpp"
#include "store.hpp"

namespace qz {
namespace json = boost::json;
using orvex::http::Request;
using orvex::http::Respond;
using orvex::http::Response;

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

Response json_response(unsigned status, std::string body) {
  return Response{status, "application/json", std::move(body)};
}

Response error_response(unsigned status, std::string message) {
  json::object body;
  body["error"] = std::move(message);
  return json_response(status, json::serialize(body));
}

class Service {
 public:
  Service(Config config, std::shared_ptr<spdlog::logger> log)
      : config_(std::move(config)), log_(std::move(log)), callers_(config_.bind, config_.port, config_.access_key) {}

  void set_store(std::unique_ptr<Store> store) {
    store_ = std::move(store);
    ready_.store(true);
  }
  void stop() {
    stopping_.store(true);
    recognition_.stop();
  }
  const std::atomic<bool>& stopping() const { return stopping_; }

  void handle(Request request, Respond respond) {
    if (auto refusal = callers_.refuse(request)) {
      note(*refusal);
      return respond(error_response(refusal->status, refusal->message));
    }
    const auto path = request.path();
    const bool get = request.method == "GET";
    const bool post = request.method == "POST";
    if (path == "/api/health") {
      if (!get) return respond(error_response(405, "method not allowed: use GET"));
      return respond(json_response(200, ready_.load() ? R"({"status":"ok"})" : R"({"status":"starting"})"));
    }
    if (!ready_.load()) return respond(error_response(503, "qz-runtime is starting"));
    if (path == "/api/view" || path == "/api/actions" || path == "/api/stats") {
      if (!get) return respond(error_response(405, "method not allowed: use GET"));
      if (path == "/api/view") return respond(json_response(200, store_->view_json()));
      if (path == "/api/actions") return respond(json_response(200, store_->actions_json()));
      return respond(json_response(200, store_->stats_json()));
    }
    if (path == "/api/act") {
      if (!post) return respond(error_response(405, "method not allowed: use POST"));
      json::stream_parser parser;
      json::error_code ec;
      std::size_t consumed = parser.write(request.body, ec);
      if (!ec) parser.finish(ec);
      if (ec) {
        return respond(error_response(
            400,
            "invalid JSON at offset " + std::to_string(ec ? consumed : request.body.size()) + ": " + ec.message()));
      }
      auto body = parser.release();
      if (!body.is_object()) return respond(error_response(400, "the request body must be a JSON object"));
      return respond(json_response(200, store_->act(body.get_object())));
    }
    if (path == "/api/recognize") {
      if (!post) return respond(error_response(405, "method not allowed: use POST"));
      recognition_.post([this, respond] { respond(json_response(200, recognize())); });
      return;
    }
    respond(error_response(404, "no such call: " + std::string(path)));
  }

 private:
  // Any page in the browser can send refused requests, as many as it likes: the
  // first of each status is worth a line in the host's log, the rest are not.
  void note(const Refusal& refusal) {
    std::lock_guard lock(refusals_mutex_);
    if (!logged_refusals_.insert(refusal.status).second) return;
    log_->warn("{} (answered {}; further refusals with that status are not logged)", refusal.message, refusal.status);
  }

  // Runs on the recognition worker, one call at a time.
  std::string recognize() {
    json::object answer;
    auto batch = store_->recognition_batch();
    auto local = recognizer_.recognize(batch.all);
    auto recorded = store_->record_findings(local, batch.pending_local, {});
    if (!recorded) {
      log_->error("recognition not recorded: {}", recorded.error());
      answer["status"] = "error";
      answer["error_code"] = "storage";
      answer["error"] = recorded.error();
      return json::serialize(answer);
    }
    log_->info("local recognition: {} new artifacts, {} records added or extended", batch.pending_local.size(),
               *recorded);
    answer["status"] = "ok";
    answer["error_code"] = "";
    answer["recognized"] = batch.pending_local.size();
    answer["mode"] = config_.minimax_key.empty() ? "local" : "local+minimax";
    if (config_.minimax_key.empty()) return json::serialize(answer);

    ProviderConfig provider{config_.minimax_url, config_.minimax_key};
    std::size_t dropped = 0;
    for (const auto& artifact : batch.pending_remote) {
      if (stopping_.load()) break;
      std::string detail;
      auto result = ask_provider(provider, artifact, stopping_, &detail);
      if (!result) {
        auto code = error_code(result.error());
        log_->warn("MiniMax recognition of {} failed ({}): {}", artifact.ref, code, detail);
        answer["status"] = "error";
        answer["error_code"] = code;
        break;
      }
      dropped += result->dropped_facts;
      if (auto stored = store_->record_findings(result->findings, {}, {artifact.ref}); !stored) {
        log_->error("recognition not recorded: {}", stored.error());
        answer["status"] = "error";
        answer["error_code"] = "storage";
        break;
      }
    }
    if (dropped) log_->info("MiniMax recognition: dropped {} findings whose quote is not in the message", dropped);
    answer["dropped"] = dropped;
    return json::serialize(answer);
  }

  Config config_;
  std::shared_ptr<spdlog::logger> log_;
  CallerCheck callers_;
  std::mutex refusals_mutex_;
  std::set<unsigned> logged_refusals_;
  std::unique_ptr<Store> store_;
  std::atomic<bool> ready_{false};
  std::atomic<bool> stopping_{false};
  Recognizer recognizer_;  // used on the recognition worker only
  orvex::WorkerPool recognition_{1};
};

}  // namespace

int run() {
  auto log = make_logger();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  auto config = read_config();
  if (!config) {
    log->error("{}", config.error());
    return 2;
  }
  Service service(*config, log);
  boost::asio::io_context context;
  orvex::http::ServerOptions options;
  options.body_limit = std::size_t{1} << 20;
  options.refusal = error_response;
  auto server = orvex::http::Server::listen(
      context, config->bind, config->port,
      [&service](Request request, Respond respond) { service.handle(std::move(request), std::move(respond)); },
      options);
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

  if (!config->start_gate.empty()) {
    std::ifstream gate(config->start_gate);
    std::string line;
    std::getline(gate, line);
  }
  std::optional<PidFile> pid_file;  // destroyed before the store lets go of the directory's lock
  auto store = Store::open(
      config->state_dir, [&log](const std::string& warning) { log->warn("{}", warning); },
      [&]() -> std::expected<void, std::string> {
        auto written = PidFile::write(config->state_dir);
        if (!written) return std::unexpected(written.error());
        pid_file.emplace(std::move(*written));
        return {};
      });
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
