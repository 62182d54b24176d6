// Deep recognition through the AI provider, against a local stand-in for it.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <csignal>
#include <functional>
#include <set>
#include <stdexcept>
#include <thread>

#include "fake_minimax.hpp"
#include "runtime_process.hpp"

namespace qz::test {
namespace {
namespace json = boost::json;

const std::string k_key = "mm-test-key-7f3a9c2e41";

// The directory has to exist before copy_file, which creates no parents and by default fails if
// the target is there already, so call this once per TempDir. The returned path is usable as long
// as dir lives.
std::filesystem::path seeded(const TempDir& dir) {
  auto state = dir.path() / "state";
  std::filesystem::create_directories(state);
  std::filesystem::copy_file(source_path("resources/qz-fixture.jsonl"), state / "log.jsonl");
  return state;
}

std::set<std::string> article_titles(const json::value& view) {
  std::set<std::string> titles;
  for (const auto& a : list(view, "articles")) titles.insert(text(a, "title"));
  return titles;
}

TEST(MiniMaxPath, MergesOnlyFactsQuotedVerbatimAndSendsTheKeyOnlyToTheProvider) {
  fake::FakeMinimax provider(k_key);
  TempDir dir;
  // There is no QZ_AI_PROVIDER entry here, and the key is accepted without one.
  Runtime runtime(seeded(dir), {{"MINIMAX_API_KEY", k_key}, {"QZ_MINIMAX_URL", provider.url()}});
  ASSERT_TRUE(runtime.wait_ready()) << runtime.stderr_text();
  auto messages = sample_mailbox();
  attach_all(runtime, messages);

  auto answer = runtime.post("/api/recognize", "");
  EXPECT_EQ(text(answer.json, "status"), "ok") << answer.body;
  EXPECT_EQ(text(answer.json, "mode"), "local+minimax");

  auto seen = provider.requests();
  ASSERT_EQ(seen.size(), messages.size());
  // Compared by index: the provider gets one request per message, in the order of attaching, with
  // the raw text unchanged.
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].authorization, "Bearer " + k_key);
    EXPECT_EQ(seen[i].model, "MiniMax-M2");
    EXPECT_EQ(seen[i].user_content, messages[i].raw);
  }

  auto view = runtime.get("/api/view").json;
  auto titles = article_titles(view);
  for (const char* local : {"Platform migration", "Security review", "Contract renewal", "Larkspur integration"})
    EXPECT_TRUE(titles.contains(local)) << local;
  ASSERT_TRUE(titles.contains(fake::FakeMinimax::topic));
  std::size_t provider_facts = 0;
  for (const auto& a : list(view, "articles")) {
    for (const auto& f : a.at("facts").as_array()) {
      EXPECT_NE(text(f, "quote"), fake::FakeMinimax::invented_quote);
      if (text(a, "title") == fake::FakeMinimax::topic) {
        ++provider_facts;
        // rfind with position 0 is a prefix test: 0 means the quote starts with these words.
        EXPECT_EQ(text(f, "quote").rfind("Subject: ", 0), 0u);
        auto ref = text(f, "fact_ref");
        // The number follows the nine characters of "artifact-". For artifact-000003 that gives 3
        // and so index 2, since references start at 1 and follow the order of attaching. stoul
        // reads base 10 by default, so the leading zeros do no harm.
        auto index = std::stoul(ref.substr(ref.find("artifact-") + 9, 6)) - 1;
        const auto& span = f.at("span").as_array();
        // The span counts UTF-16 units, not bytes, so a plain substr on the raw string would be
        // off after the first non-ASCII character.
        EXPECT_EQ(slice_utf16(messages[index].raw, span[0].to_number<std::size_t>(), span[1].to_number<std::size_t>()),
                  text(f, "quote"));
      }
    }
  }
  EXPECT_EQ(provider_facts, messages.size());  // one kept per message, the invented one dropped each time
  // People from the provider's answer are merged as well as facts. Local recognition is expected
  // to find six people in this mailbox, none with this address, so the entry has to come from the
  // provider.
  bool quinn = false;
  for (const auto& p : list(view, "identities")) quinn = quinn || text(p, "email") == "quinn.harlow@provider-seen.test";
  EXPECT_TRUE(quinn);

  // Already sent: a second pass does not ask again.
  runtime.post("/api/recognize", "");
  EXPECT_EQ(provider.requests().size(), messages.size());
  // Stopped before stderr is searched, so that whatever is written during shutdown is covered too.
  runtime.stop(SIGTERM);
  EXPECT_EQ(runtime.stderr_text().find(k_key), std::string::npos) << "the key reached the log";
}

// A key saved for another provider (or for none named) is refused: recognition stays local
// and the key never reaches MiniMax or the log.
TEST(MiniMaxPath, AKeyOfAnotherProviderIsNeverSentToMiniMax) {
  struct Case {
    std::string provider;
    std::string refusal;
  };
  // An empty provider name is refused with wording of its own, unlike a variable that is not set
  // at all.
  const Case cases[] = {
      {"anthropic", R"(the AI key belongs to "anthropic", not "minimax": recognition stays local)"},
      {"custom", R"(the AI key belongs to "custom", not "minimax": recognition stays local)"},
      {"", "the AI key names no provider (QZ_AI_PROVIDER): recognition stays local"},
  };
  for (const auto& c : cases) {
    fake::FakeMinimax provider(k_key);
    TempDir dir;
    Runtime runtime(seeded(dir),
                    {{"MINIMAX_API_KEY", k_key}, {"QZ_AI_PROVIDER", c.provider}, {"QZ_MINIMAX_URL", provider.url()}});
    ASSERT_TRUE(runtime.wait_ready()) << runtime.stderr_text();
    attach_all(runtime, sample_mailbox());
    auto answer = runtime.post("/api/recognize", "");
    EXPECT_EQ(text(answer.json, "status"), "ok") << answer.body;
    // Refusing the key is not a failure of recognition: the status stays ok, and the mode tells
    // that the provider was left out.
    EXPECT_EQ(text(answer.json, "mode"), "local") << c.provider;
    EXPECT_TRUE(provider.requests().empty()) << c.provider;
    runtime.stop(SIGTERM);
    EXPECT_NE(runtime.stderr_text().find(c.refusal), std::string::npos) << runtime.stderr_text();
    EXPECT_EQ(runtime.stderr_text().find(k_key), std::string::npos) << "the key reached the log";
  }
}

TEST(MiniMaxPath, AnUnreachableProviderAnswersUnavailableOfflineAndKeepsLocalFindings) {
  TempDir dir;
  auto state = seeded(dir);
  // Nothing is expected to listen on this port, so a connection to it is refused instead of
  // running into a timeout.
  auto closed = "http://127.0.0.1:" + std::to_string(free_port()) + "/v1/chat/completions";
  {
    Runtime runtime(state, {{"MINIMAX_API_KEY", k_key}, {"QZ_MINIMAX_URL", closed}});
    ASSERT_TRUE(runtime.wait_ready()) << runtime.stderr_text();
    attach_all(runtime, sample_mailbox());
    auto answer = runtime.post("/api/recognize", "");
    // The HTTP request itself succeeds; the provider's failure is reported in the body.
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(text(answer.json, "status"), "error");
    EXPECT_EQ(text(answer.json, "error_code"), "unavailable-offline");
    auto view = runtime.get("/api/view").json;
    // Equality and not contains: the four local titles must be there, and no topic from the
    // provider beside them.
    EXPECT_EQ(article_titles(view), (std::set<std::string>{"Platform migration", "Security review", "Contract renewal",
                                                           "Larkspur integration"}));
    EXPECT_EQ(list(view, "conflicts").size(), 1u);
    runtime.stop(SIGTERM);
    EXPECT_EQ(runtime.stderr_text().find(k_key), std::string::npos) << "the key reached the log";
  }
  // The messages the provider never saw are sent once it can be reached.
  fake::FakeMinimax provider(k_key);
  // A new process on the same state directory, so which messages still have to be sent must be
  // known from what the first one stored. The block above ended that first runtime, since two on
  // one directory are refused.
  Runtime runtime(state, {{"MINIMAX_API_KEY", k_key}, {"QZ_MINIMAX_URL", provider.url()}});
  ASSERT_TRUE(runtime.wait_ready()) << runtime.stderr_text();
  auto answer = runtime.post("/api/recognize", "");
  EXPECT_EQ(text(answer.json, "status"), "ok") << answer.body;
  // All eight sample messages: the failed pass must not have marked one of them as sent.
  EXPECT_EQ(provider.requests().size(), 8u);
  EXPECT_TRUE(article_titles(runtime.get("/api/view").json).contains(fake::FakeMinimax::topic));
}

TEST(MiniMaxPath, ProviderFailuresAnswerStatusErrorWithTheirCode) {
  struct Case {
    fake::Mode mode;
    std::string provider_key;
    std::string error_code;
  };
  const std::vector<Case> cases = {
      {fake::Mode::server_error, k_key, "provider-error"},
      {fake::Mode::garbage, k_key, "provider-bad-answer"},
      {fake::Mode::answer, "some-other-key", "provider-unauthorized"},
  };
  for (const auto& c : cases) {
    fake::FakeMinimax provider(c.provider_key, c.mode);
    TempDir dir;
    Runtime runtime(seeded(dir), {{"MINIMAX_API_KEY", k_key}, {"QZ_MINIMAX_URL", provider.url()}});
    ASSERT_TRUE(runtime.wait_ready()) << runtime.stderr_text();
    attach_all(runtime, sample_mailbox());
    auto answer = runtime.post("/api/recognize", "");
    EXPECT_EQ(text(answer.json, "status"), "error") << c.error_code;
    EXPECT_EQ(text(answer.json, "error_code"), c.error_code);
    // Four is the number of local projects; a merged provider topic would make it five.
    EXPECT_EQ(list(runtime.get("/api/view").json, "articles").size(), 4u) << "local findings stay";
    runtime.stop(SIGTERM);
    EXPECT_EQ(runtime.stderr_text().find(k_key), std::string::npos) << "the key reached the log";
  }
}

// A loopback listener standing where a proxy would: it counts the connections made
// to it and closes each at once.
class ConnectionRecorder {
 public:
  // sin_port stays zero from the initialiser, so the kernel picks a free port and getsockname
  // reads it back for url(). The thread starts last, once fd_ is listening. If bind or listen
  // fails, the exception leaves before there is a thread to join.
  ConnectionRecorder() {
    // Close-on-exec keeps the listener out of the runtime processes the tests start.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0)
      throw std::runtime_error("recorder: cannot listen");
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;  // shut down
        ++connections_;
        ::close(client);
      }
    });
  }
  // The order matters. shutdown makes the blocked accept4 return an error, which ends the loop,
  // and the socket is closed after the join, so the thread cannot call accept4 on a descriptor
  // number that has been given to something else.
  ~ConnectionRecorder() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  // Different schemes can share the one port, because the recorder closes a connection without
  // reading from it.
  std::string url(const std::string& scheme) const { return scheme + "://127.0.0.1:" + std::to_string(port_); }
  int connections() const { return connections_.load(); }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  // Atomic because the accepting thread increments it while the test thread reads it.
  std::atomic<int> connections_{0};
  std::thread thread_;
};

TEST(MiniMaxPath, ALoopbackEndpointIsReachedDirectlyWhateverProxyTheEnvironmentNames) {
  const auto messages = sample_mailbox();
  struct Case {
    std::string what;
    // A function and not a fixed list, because both ports are known only once the two servers run.
    std::function<Env(const ConnectionRecorder&, const std::string& provider_url)> env;
  };
  const std::vector<Case> cases = {
      {"http_proxy",
       [](const ConnectionRecorder& proxy, const std::string&) {
         return Env{{"http_proxy", proxy.url("http")}};
       }},
      {"ALL_PROXY",
       [](const ConnectionRecorder& proxy, const std::string&) {
         return Env{{"ALL_PROXY", proxy.url("http")}};
       }},
      {"all_proxy as SOCKS",
       [](const ConnectionRecorder& proxy, const std::string&) {
         return Env{{"all_proxy", proxy.url("socks5h")}};
       }},
      {"http_proxy with the user's own no_proxy list",
       [](const ConnectionRecorder& proxy, const std::string&) {
         // The user's list does not mention loopback, so the direct connection cannot come from
         // that list.
         return Env{{"http_proxy", proxy.url("http")}, {"no_proxy", "intranet.example,.corp.example"}};
       }},
      {"http_proxy and the endpoint named localhost",
       [](const ConnectionRecorder& proxy, const std::string& provider_url) {
         // Skips the nine characters of the numeric address, so the port and path behind it stay
         // as they were.
         auto at = provider_url.find("127.0.0.1");
         return Env{{"http_proxy", proxy.url("http")},
                    {"QZ_MINIMAX_URL", provider_url.substr(0, at) + "localhost" + provider_url.substr(at + 9)}};
       }},
  };
  for (const auto& c : cases) {
    ConnectionRecorder proxy;
    fake::FakeMinimax provider(k_key);
    TempDir dir;
    // The proxy variables start out blank, so each case is tested with its own setting and not
    // with one from the machine running the tests.
    Env env = {{"MINIMAX_API_KEY", k_key}, {"QZ_MINIMAX_URL", provider.url()},
               {"http_proxy", ""},         {"HTTP_PROXY", ""},
               {"all_proxy", ""},          {"ALL_PROXY", ""},
               {"no_proxy", ""},           {"NO_PROXY", ""}};
    // A value from the case replaces the entry of the same name and is appended if there is none.
    // No name appears twice, so the result does not depend on which duplicate a process would
    // read. The localhost case swaps QZ_MINIMAX_URL this way.
    for (auto& [name, value] : c.env(proxy, provider.url())) {
      auto it = std::find_if(env.begin(), env.end(), [&](const auto& e) { return e.first == name; });
      if (it != env.end()) it->second = value;
      else env.emplace_back(name, value);
    }
    Runtime runtime(seeded(dir), env);
    ASSERT_TRUE(runtime.wait_ready()) << c.what << ": " << runtime.stderr_text();
    // One message is enough, and it should cause exactly one request.
    attach_all(runtime, {messages.front()});
    auto answer = runtime.post("/api/recognize", "");
    EXPECT_EQ(text(answer.json, "status"), "ok") << c.what << ": " << answer.body;
    EXPECT_EQ(provider.requests().size(), 1u) << c.what;
    // The recorder drops what it accepts, so a transfer through it would fail. The count also
    // catches an attempt made through the proxy first and then repeated directly.
    EXPECT_EQ(proxy.connections(), 0) << c.what << ": the transfer went through the proxy";
  }
}

}  // namespace
}  // namespace qz::test
