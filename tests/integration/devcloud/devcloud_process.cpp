/*
 * Starts the orvex-devcloud program with a state directory of its own and talks to it over https.
 * The constructor blocks until the child has printed its base URL and CA file, or has closed its
 * output without them. request() then builds on those two values, with a new libcurl handle for
 * each call, and two callbacks fill in the Answer. The destructor stops the child before it
 * deletes the directory.
 */
#include "devcloud_process.hpp"

#include <curl/curl.h>

#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <mutex>

extern char** environ;

namespace orvex::devcloud_test {
namespace fs = std::filesystem;

// Names were lowered when stored and are compared exactly, so pass lower case. The first of
// repeated headers wins; an absent one gives "".
std::string Answer::header(std::string_view lower_name) const {
  for (const auto& [name, value] : headers)
    if (name == lower_name) return value;
  return {};
}

DevcloudProcess::DevcloudProcess(std::vector<std::string> extra_args) {
  // One directory for each instance, so two programs of one test can overlap.
  static std::atomic<int> instances = 0;
  // The process id separates test programs running at once, the counter the instances within one:
  // "-4242-0", then "-4242-1".
  state_dir_ = fs::temp_directory_path() /
               ("orvex-devcloud-ai-" + std::to_string(::getpid()) + "-" + std::to_string(instances++));
  std::vector<std::string> args{DEVCLOUD_BIN, "--state-dir", state_dir_.string(), "--port", "0"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of args, which must not change until the spawn is done.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the pipe's write end, which the loop below reads.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  if (posix_spawn(&pid_, DEVCLOUD_BIN, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // The program prints its two variables once it listens.
  FILE* lines = ::fdopen(out[0], "r");
  char line[4096];
  // If the child exits early, fgets reports end of file, which can happen only because the parent
  // has closed its own write end.
  while (std::fgets(line, sizeof line, lines)) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // 15 and, below, 20 are the lengths of the two prefixes.
    if (text.starts_with("CLOUD_AUTH_URL=")) base_url_ = text.substr(15);
    if (text.starts_with("ORVEX_EXTRA_CA_FILE=")) ca_file_ = text.substr(20);
    if (!base_url_.empty() && !ca_file_.empty()) break;
  }
  std::fclose(lines);
}

DevcloudProcess::~DevcloudProcess() {
  // The check matters: kill() with -1 would signal every process this user may signal.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // With an error_code remove_all reports failure without throwing, which a destructor must not
  // do.
  std::error_code ignored;
  fs::remove_all(state_dir_, ignored);
}

namespace {

std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<Answer*>(out)->body.append(data, size * count);
  return size * count;
}

std::size_t collect_header(char* data, std::size_t size, std::size_t count, void* out) {
  std::string line(data, size * count);
  const auto colon = line.find(':');
  // The status line and the closing blank line have no colon and are skipped.
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    // " text/html\r\n" ends as "text/html". With nothing but line end left, npos + 1 is 0 and the
    // whole value goes.
    value.erase(value.find_last_not_of("\r\n ") + 1);
    static_cast<Answer*>(out)->headers.emplace_back(std::move(name), std::move(value));
  }
  return size * count;
}

}  // namespace

Answer DevcloudProcess::request(const std::string& method, const std::string& path,
                                const std::vector<std::string>& headers, const std::string& body) const {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  Answer answer;
  CURL* curl = curl_easy_init();
  curl_slist* list = nullptr;
  for (const auto& header : headers) list = curl_slist_append(list, header.c_str());
  // libcurl adds these by itself; a test sends them only when it lists them.
  list = curl_slist_append(list, "Accept:");
  if (std::none_of(headers.begin(), headers.end(), [](const std::string& h) {
        return h.size() >= 13 && strncasecmp(h.data(), "content-type:", 13) == 0;
      }))
    list = curl_slist_append(list, "Content-Type:");
  char error[CURL_ERROR_SIZE] = {};
  const std::string url = base_url_ + path;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file_.c_str());
  // Drops the default certificate directory, so that only the child's CA file counts.
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer);
  if (method == "HEAD") {
    // libcurl then expects no body; merely renaming a GET to HEAD would leave it waiting for one.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (method == "POST" || !body.empty()) {
    // libcurl does not copy the body, which has to last until the transfer ends. A DELETE with a
    // body also passes here and gets its method name below.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  if (method != "GET" && method != "POST" && method != "HEAD")
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  else answer.error = error;
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return answer;
}

}  // namespace orvex::devcloud_test
