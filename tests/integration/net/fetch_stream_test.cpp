// The credentialed fetch against real loopback servers: what goes out, and the event
// stream that comes back.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "net/platform_fetch.hpp"

namespace orvex::net {
namespace {
namespace json = boost::json;
namespace fs = std::filesystem;

// Answers each connection with scripted bytes; optionally resets the connection after them.
class ScriptedServer {
 public:
  ScriptedServer(std::string response, bool reset_after = false) : response_(std::move(response)), reset_(reset_after) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 8);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  std::string url(std::string_view path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    for (;;) {
      int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      std::string request;
      char buffer[4096];
      std::size_t wanted = std::string::npos;
      while (wanted == std::string::npos || request.size() < wanted) {
        ssize_t n = ::read(connection, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
        if (auto end = request.find("\r\n\r\n"); end != std::string::npos && wanted == std::string::npos) {
          std::size_t body = 0;
          if (auto at = request.find("Content-Length: "); at != std::string::npos && at < end) {
            body = std::stoul(request.substr(at + 16));
          }
          wanted = end + 4 + body;
        }
      }
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      (void)!::write(connection, response_.data(), response_.size());
      if (reset_) {
        linger hard{1, 0};  // close with RST: the peer sees a reset, not an end
        ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      }
      ::close(connection);
    }
  }

  std::string response_;
  bool reset_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

struct Fetched {
  std::expected<void, std::string> outcome;
  std::vector<json::value> events;
  std::string body() const {
    std::string text;
    for (const auto& event : events) {
      if (event.at("event") == "chunk") {
        for (const auto& byte : event.at("data").at("bytes").as_array()) text += static_cast<char>(byte.as_int64());
      }
    }
    return text;
  }
  std::vector<std::string> kinds() const {
    std::vector<std::string> names;
    for (const auto& event : events) {
      std::string name(event.at("event").as_string());
      if (names.empty() || name != "chunk" || names.back() != "chunk") names.push_back(name);
    }
    return names;
  }
};

// Stored secrets for these tests: "ai" holds an x-api-key credential with a canary token.
constexpr std::string_view k_canary = "CANARY-7f3e-do-not-leak";
SecretAccess secrets() {
  return {[](std::string_view name) -> std::expected<std::optional<std::string>, std::string> {
            if (name == "ai") {
              return R"({"kind":"bearer","token":"CANARY-7f3e-do-not-leak","header":"x-api-key","scheme":""})";
            }
            return std::nullopt;
          },
          [](std::string_view) { return std::optional<std::string>(); }};
}

Fetched fetch(FetchRequest request, std::uint16_t runtime_port = 0) {
  Fetched fetched;
  fetched.outcome = run_platform_fetch(request, runtime_port, secrets(),
                                       [&](std::string event) { fetched.events.push_back(json::parse(event)); });
  return fetched;
}

TEST(FetchStream, StreamsStatusHeadersAndBody) {
  ScriptedServer server(
      "HTTP/1.1 200 OK\r\nContent-Length: 11\r\nSet-Cookie: a=1\r\nX-One: 1\r\nset-cookie: b=2\r\n"
      "X-Text: caf\xe9!\r\n\r\nhello world");
  auto fetched = fetch({server.url("/x"), std::nullopt, {}, std::nullopt, std::nullopt});
  ASSERT_TRUE(fetched.outcome) << fetched.outcome.error();
  EXPECT_EQ(fetched.kinds(), (std::vector<std::string>{"started", "chunk", "finished"}));
  EXPECT_EQ(fetched.body(), "hello world");
  const auto& started = fetched.events.front();
  EXPECT_EQ(json::serialize(started).rfind(R"({"event":"started","data":{"status":200,"headers":[)", 0), 0u);
  EXPECT_EQ(started.at("data").at("headers"),
            json::parse(R"([["content-length","11"],["set-cookie","a=1"],["set-cookie","b=2"],["x-one","1"],)"
                        R"(["x-text","caf\ufffd!"]])"));
  EXPECT_EQ(json::serialize(fetched.events.back()), R"({"event":"finished"})");
}

TEST(FetchStream, RedirectsAreHandedOverNotFollowed) {
  ScriptedServer server("HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n");
  auto fetched = fetch({server.url(), std::nullopt, {}, std::nullopt, std::nullopt});
  ASSERT_TRUE(fetched.outcome);
  EXPECT_EQ(fetched.kinds(), (std::vector<std::string>{"started", "finished"}));
  EXPECT_EQ(fetched.events.front().at("data").at("status"), 302);
  EXPECT_EQ(fetched.events.front().at("data").at("headers").at(0), json::parse(R"(["location","/elsewhere"])"));
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(FetchStream, AResetMidBodyEndsWithAnErrorEventAndTheCommandSucceeds) {
  ScriptedServer server("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\npartial body", /*reset_after=*/true);
  auto fetched = fetch({server.url(), std::nullopt, {}, std::nullopt, std::nullopt});
  ASSERT_TRUE(fetched.outcome) << fetched.outcome.error();
  ASSERT_GE(fetched.kinds().size(), 2u);
  EXPECT_EQ(fetched.kinds().front(), "started");
  EXPECT_EQ(fetched.kinds().back(), "error");
  EXPECT_FALSE(fetched.events.back().at("data").at("message").as_string().empty());
}

TEST(FetchStream, TheCredentialReplacesThePagesHeaderAndNothingIsAdded) {
  ScriptedServer server("HTTP/1.1 204 No Content\r\n\r\n");
  ScriptedServer runtime("HTTP/1.1 204 No Content\r\n\r\n");
  auto fetched = fetch({runtime.url("/api/act"), "POST", {{"X-Api-Key", "from-page"}, {"x-trace", "a\tb"}},
                        R"({"a":1})", "ai"},
                       runtime.port());
  ASSERT_TRUE(fetched.outcome) << fetched.outcome.error();
  const std::string request = runtime.requests().at(0);
  EXPECT_EQ(request.rfind("POST /api/act HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("x-api-key: CANARY-7f3e-do-not-leak\r\n"), std::string::npos) << request;
  EXPECT_EQ(request.find("from-page"), std::string::npos) << request;
  EXPECT_NE(request.find("x-trace: a\tb\r\n"), std::string::npos) << request;
  EXPECT_EQ(request.find("Content-Type"), std::string::npos) << request;
  EXPECT_NE(request.find("\r\n\r\n{\"a\":1}"), std::string::npos) << request;
}

TEST(FetchStream, RefusalsComeBeforeAnythingIsSentAndNeverQuoteSecrets) {
  ScriptedServer server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  struct Case {
    FetchRequest request;
    std::string error;
  };
  const Case cases[] = {
      {{server.url(), std::nullopt, {{"x-bad", "line\nfeed SECRET-VALUE"}}, std::nullopt, std::nullopt},
       R"(transport: invalid value for header "x-bad")"},
      {{server.url(), std::nullopt, {{"bad name", "v"}}, std::nullopt, std::nullopt},
       R"(transport: invalid header name "bad name")"},
      {{server.url(), "GE T", {}, std::nullopt, std::nullopt}, "transport: bad method"},
      {{server.url(), std::nullopt, {}, std::nullopt, "session"}, "url_not_allowed: runtime not running"},
      {{server.url(), std::nullopt, {}, std::nullopt, "ai"}, "url_not_allowed: runtime not running"},
      {{"https://api.anthropic.com/v1/messages", std::nullopt, {}, std::nullopt, "session"},
       R"(credential_missing: no stored credential "session")"},
  };
  for (const auto& c : cases) {
    auto fetched = fetch(c.request);
    ASSERT_FALSE(fetched.outcome) << c.error;
    EXPECT_EQ(fetched.outcome.error(), c.error);
    EXPECT_TRUE(fetched.events.empty());
    EXPECT_EQ(fetched.outcome.error().find("SECRET-VALUE"), std::string::npos);
    EXPECT_EQ(fetched.outcome.error().find(k_canary), std::string::npos);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(FetchStream, AConnectionFailureBeforeTheHeadIsATransportError) {
  std::uint16_t closed_port;
  {
    ScriptedServer gone("");
    closed_port = gone.port();
  }
  auto fetched = fetch({"http://127.0.0.1:" + std::to_string(closed_port) + "/", std::nullopt, {}, std::nullopt,
                        std::nullopt});
  ASSERT_FALSE(fetched.outcome);
  EXPECT_TRUE(fetched.outcome.error().starts_with("transport: ")) << fetched.outcome.error();
  EXPECT_TRUE(fetched.events.empty());
}

// A throwaway certificate authority and a server certificate for 127.0.0.1, made with the
// openssl command; the server is `openssl s_server`.
TEST(FetchStream, HttpsTrustsTheExtraCertificateAuthority) {
  const fs::path dir = fs::temp_directory_path() / ("orvex-tls-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string d = dir.string();
  const std::string make =
      "cd " + d + " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 "
      "-subj /CN=orvex-test-ca -keyout ca.key -out ca.pem 2>/dev/null && "
      "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1 "
      "-keyout server.key -out server.csr 2>/dev/null && "
      "printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext && "
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1 -extfile san.ext "
      "-out server.pem 2>/dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0);

  std::uint16_t port;
  {
    ScriptedServer probe("");
    port = probe.port();
  }
  const pid_t server = fork();
  if (server == 0) {
    const std::string accept = std::to_string(port);
    execlp("openssl", "openssl", "s_server", "-quiet", "-accept", accept.c_str(), "-cert",
           (d + "/server.pem").c_str(), "-key", (d + "/server.key").c_str(), "-www", nullptr);
    _exit(127);
  }
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";
  Fetched fetched;
  for (int attempt = 0; attempt < 100; ++attempt) {  // until s_server listens
    setenv("ORVEX_EXTRA_CA_FILE", (d + "/ca.pem").c_str(), 1);
    fetched = fetch({url, std::nullopt, {}, std::nullopt, std::nullopt});
    if (fetched.outcome || fetched.outcome.error().find("onnect") == std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(fetched.outcome) << fetched.outcome.error();
  EXPECT_EQ(fetched.events.front().at("data").at("status"), 200);

  unsetenv("ORVEX_EXTRA_CA_FILE");
  auto untrusted = fetch({url, std::nullopt, {}, std::nullopt, std::nullopt});
  ASSERT_FALSE(untrusted.outcome);
  EXPECT_TRUE(untrusted.outcome.error().starts_with("transport: ")) << untrusted.outcome.error();

  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace orvex::net
