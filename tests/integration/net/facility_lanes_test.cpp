// The page's SQL calls have a lane of their own: with every blocking thread held by a
// transfer to a server that never answers, the state store still answers. Real command
// table, dispatcher, loopback server and SQLite.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "app/app_state.hpp"
#include "app/command_table.hpp"
#include "app/dispatcher.hpp"
#include "app/permissions.hpp"
#include "async/worker_pool.hpp"
#include "facilities/sql/sql_databases.hpp"

namespace orvex {
namespace {
namespace fs = std::filesystem;
namespace json = boost::json;

// Takes every connection, reads the request, and holds it unanswered until released.
class StallingServer {
 public:
  StallingServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 64);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] {
      for (;;) {
        int connection = ::accept(listener_, nullptr, nullptr);
        if (connection < 0) return;
        std::lock_guard lock(mutex_);
        held_.push_back(std::thread([this, connection] { hold(connection); }));
      }
    });
  }
  ~StallingServer() {
    release();
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    std::lock_guard lock(mutex_);
    for (auto& thread : held_) thread.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/stream"; }
  // Waits (bounded) until `count` requests are held; answers whether they are.
  bool holding(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return requests_ >= count; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  void hold(int connection) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::read(connection, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    std::unique_lock lock(mutex_);
    ++requests_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    ::close(connection);
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::thread> held_;
  std::size_t requests_ = 0;
  bool released_ = false;
};

TEST(FacilityLanes, SqlAnswersWhileStalledTransfersHoldEveryBlockingThread) {
  constexpr std::size_t k_blocking_threads = 3;
  const fs::path dir = fs::temp_directory_path() / ("orvex-lanes-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  WorkerPool pool(2);
  WorkerPool blocking_pool(k_blocking_threads);
  WorkerPool sql_pool(1);
  AppState state;
  state.pool = &pool;
  state.blocking_pool = &blocking_pool;
  state.sql_pool = &sql_pool;
  state.permissions = &Permissions::embedded();
  state.sql = std::make_shared<facilities::SqlDatabases>(dir, facilities::registered_migrations());
  const Dispatcher dispatcher(state, command_table(), *state.permissions);
  StallingServer stalled;  // ends first, releasing the transfers before the pools join

  auto call = [&](const json::object& message) {
    auto answered = std::make_shared<std::promise<std::string>>();
    auto future = answered->get_future();
    dispatcher.dispatch(json::serialize(message), [answered](std::string envelope) { answered->set_value(envelope); });
    return future;
  };
  std::vector<std::future<std::string>> transfers;
  for (std::size_t i = 0; i < k_blocking_threads; ++i) {
    transfers.push_back(call({{"cmd", "plugin:http|fetch"},
                              {"args", {{"req", {{"url", stalled.url()}}}, {"onEvent", {{"__orvexChannel", 1}}}}}}));
  }
  ASSERT_TRUE(stalled.holding(k_blocking_threads)) << "the transfers did not all reach the server";

  const json::object db{{"db", "sqlite:orvex-state.db"}};
  // The page awaits its load before its first statement; dispatched back to back the two
  // may reach the SQL lane in either order.
  auto loaded = call({{"cmd", "plugin:sql|load"}, {"args", db}});
  ASSERT_EQ(loaded.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "the SQL load waited behind the stalled transfers";
  EXPECT_EQ(loaded.get(), R"({"ok":true,"value":"sqlite:orvex-state.db"})");
  auto selected = call({{"cmd", "plugin:sql|select"},
                        {"args", {{"db", "sqlite:orvex-state.db"}, {"query", "SELECT count(*) AS n FROM kv"}}}});
  // Bounded so that a regression fails here rather than hanging: the transfers hold until
  // released below.
  ASSERT_EQ(selected.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "the SQL call waited behind the stalled transfers";
  EXPECT_EQ(selected.get(), R"({"ok":true,"value":[{"n":0}]})");
  for (auto& transfer : transfers) {
    EXPECT_EQ(transfer.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "a transfer ended early";
  }

  stalled.release();
  for (auto& transfer : transfers) {
    const auto answer = json::parse(transfer.get());  // an empty reply: a transport failure
    EXPECT_EQ(answer.at("ok"), false) << answer;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace orvex
