#pragma once
// Runs the real qz-runtime program as a child process on a loopback port and talks
// to it over HTTP, the way the host and the front end do.
#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/client.hpp"

namespace qz::test {

using Env = std::vector<std::pair<std::string, std::string>>;

// A fresh directory under the system's temporary directory, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct Reply {
  unsigned status = 0;  // 0 when the request could not be made
  std::string content_type;
  std::string body;
  boost::json::value json;  // null when the body is not JSON
  std::string error;        // transport failure
};

std::uint16_t free_port();
std::filesystem::path runtime_binary();
std::filesystem::path source_path(const std::string& relative);

// The access key every runtime of this run is started with and every request of the
// Runtime helpers carries: QZ_TEST_ACCESS_KEY, so the same tests run with and without one.
const std::string& suite_access_key();

// Who holds the write end of the pipe whose read end the child gets as QZ_LIFELINE_FD.
enum class Lifeline {
  none,          // no QZ_LIFELINE_FD
  held_by_test,  // this process, until cut_lifeline()
  held_by_app,   // an intermediate process standing for the app, until kill_app()
};

struct Launch {
  std::vector<int> inherit;  // descriptors of this process the child keeps, at the same numbers
  Lifeline lifeline = Lifeline::none;
};

class Runtime {
 public:
  // Starts the program with the environment the host gives it: PORT, Q7_BIND,
  // Q7_STATE_DIR, QZ_ACCESS_KEY from suite_access_key(), plus `extra` (a value of ""
  // removes the variable).
  Runtime(std::filesystem::path state_dir, Env extra = {}, Launch launch = {});
  ~Runtime();  // kills the child (and the app standing in front of it) when it still runs
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Polls /api/health until {"status":"ok"}; false when the child exits first (or
  // after a generous bound, so a broken build cannot hang the suite).
  bool wait_ready();
  // Waits until the port answers at all (any status).
  bool wait_listening();
  // Signals and waits; answers the exit status as waitpid reports it.
  int stop(int signal);
  // Waits for the child to end by itself.
  int wait_exit();
  // The same, but gives up after a generous bound (nullopt) so a runtime that never
  // ends fails the test instead of hanging the suite.
  std::optional<int> wait_exit_bounded(std::chrono::seconds bound = std::chrono::seconds(60));
  bool running();

  // Closes this process's write end of the lifeline (Lifeline::held_by_test).
  void cut_lifeline();
  // SIGKILL to the app holding the lifeline (Lifeline::held_by_app), then reaps it.
  // The runtime, orphaned, becomes this process's child again (a subreaper).
  void kill_app();

  int pid() const { return pid_; }
  std::uint16_t port() const { return port_; }
  std::string stderr_text() const;

  // Sends the request to the runtime with the access key it was started with (unless
  // the request names one itself).
  Reply send(orvex::http::ClientRequest request) const;
  Reply get(const std::string& path) const;
  Reply post(const std::string& path, const std::string& body,
             const std::string& content_type = "application/json") const;
  Reply post_json(const std::string& path, const boost::json::value& body) const;
  // POST /api/act with {name, as_actor: "owner", payload}.
  Reply act(const std::string& name, const boost::json::object& payload) const;

 private:
  std::filesystem::path stderr_path_;
  std::uint16_t port_ = 0;
  int pid_ = -1;
  int app_pid_ = -1;
  int lifeline_write_ = -1;
  std::string access_key_;
  std::optional<int> status_;
};

// One message of the sample mailbox, as the front end attaches it.
struct SampleMessage {
  std::string id;
  std::string label;
  std::string raw;
};
std::vector<SampleMessage> sample_mailbox();

// Creates a prospect, attaches the messages and answers the prospect's id.
std::string attach_all(const Runtime& runtime, const std::vector<SampleMessage>& messages);

// The text at [start, end) in UTF-16 code units, as JavaScript would slice it.
std::string slice_utf16(const std::string& text, std::size_t start, std::size_t end);

// A copy, so it can be taken from a temporary view.
boost::json::array list(const boost::json::value& view, const char* name);
std::string text(const boost::json::value& record, const char* member);
std::string text(const boost::json::object& record, const char* member);

}  // namespace qz::test
