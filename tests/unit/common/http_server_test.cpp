// The loopback server under a caller that hoards connections or file handles: a real server
// on a loopback port, raw sockets as the callers.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "http/server.hpp"

namespace orvex::http {
namespace {
using namespace std::chrono_literals;

// A server answering "ok" to everything, run by a thread of its own.
class RunningServer {
 public:
  explicit RunningServer(ServerOptions options) {
    auto listening = Server::listen(
        context_, "127.0.0.1", 0,
        [](Request, Respond respond) {
          respond(Response{200, "text/plain", "ok"});
        },
        std::move(options));
    if (!listening) throw std::runtime_error(listening.error());
    server_ = std::move(*listening);
    thread_ = std::thread([this] { context_.run(); });
  }
  ~RunningServer() {
    server_->close();
    work_.reset();
    context_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return server_->port(); }

 private:
  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{context_.get_executor()};
  std::unique_ptr<Server> server_;
  std::thread thread_;
};

int new_socket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

bool connect_to(int fd, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

int connected(std::uint16_t port) {
  const int fd = new_socket();
  if (fd < 0 || !connect_to(fd, port)) throw std::runtime_error("connect failed");
  return fd;
}

void send_request(int fd) {
  const std::string request = "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
}

// What arrives within `wait`: the bytes, "" when the server closed the connection, or
// nothing (the "<none>" marker) when nothing came.
std::string receive(int fd, std::chrono::milliseconds wait) {
  pollfd ready{fd, POLLIN, 0};
  if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return "<none>";
  char buffer[4096];
  const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  return n <= 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
}

bool answered_ok(const std::string& received) { return received.starts_with("HTTP/1.1 200 OK"); }

TEST(HttpServer, ConnectionsBeyondTheCapWaitUntilOneCloses) {
  ServerOptions options;
  options.max_connections = 2;
  RunningServer server(options);
  const int first = connected(server.port());
  const int second = connected(server.port());
  send_request(second);
  ASSERT_TRUE(answered_ok(receive(second, 5s)));  // both held: the cap is reached

  const int third = connected(server.port());  // queued by the kernel, not accepted
  send_request(third);
  EXPECT_EQ(receive(third, 500ms), "<none>") << "a third connection was served past the cap of two";
  ::close(first);
  EXPECT_TRUE(answered_ok(receive(third, 5s))) << "the waiting connection is served once one closes";
  ::close(second);
  ::close(third);
}

TEST(HttpServer, IdleConnectionsAreClosedAfterTheTimeout) {
  ServerOptions options;
  options.idle_timeout = 200ms;
  RunningServer server(options);
  const int silent = connected(server.port());
  const int partial = connected(server.port());
  const std::string half = "GET /x HTTP/1.1\r\nHost: 127";
  ASSERT_EQ(::send(partial, half.data(), half.size(), MSG_NOSIGNAL), static_cast<ssize_t>(half.size()));
  const int kept_alive = connected(server.port());
  send_request(kept_alive);
  ASSERT_TRUE(answered_ok(receive(kept_alive, 5s)));
  for (int fd : {silent, partial, kept_alive}) {
    EXPECT_EQ(receive(fd, 10s), "") << "closed by the server";
    ::close(fd);
  }
}

// Out of file handles, the server waits before each new try (instead of re-arming at once
// and spinning a core), and serves the waiting callers once handles are free again.
TEST(HttpServer, OutOfFileHandlesItBacksOffAndRecovers) {
  std::atomic<int> failures{0};
  std::atomic<long long> longest_wait{0};
  ServerOptions options;
  options.on_out_of_handles = [&](const std::string&, std::chrono::milliseconds wait) {
    ++failures;
    longest_wait = std::max<long long>(longest_wait, wait.count());
  };
  RunningServer server(options);
  std::vector<int> callers;
  for (int i = 0; i < 3; ++i) callers.push_back(new_socket());

  // No descriptor below the limit is free: the server's next accept fails with EMFILE.
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  const int lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  rlimit lowered = before;
  lowered.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  for (int fd : callers) {
    EXPECT_TRUE(connect_to(fd, server.port()));
    send_request(fd);
  }
  std::this_thread::sleep_for(1500ms);
  const int failed = failures.load();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);

  EXPECT_GE(failed, 1);
  EXPECT_LE(failed, 10) << "accept was retried at once instead of after a wait";
  EXPECT_GE(longest_wait.load(), 400);
  for (int fd : callers) {
    EXPECT_TRUE(answered_ok(receive(fd, 5s)));
    ::close(fd);
  }
}

}  // namespace
}  // namespace orvex::http
