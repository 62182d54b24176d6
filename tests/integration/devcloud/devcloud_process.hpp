#pragma once
// orvex-devcloud as a child process on a system-chosen loopback port, with a
// throwaway state directory (its CA and keys), and an https client that trusts
// that CA only.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace orvex::devcloud_test {

struct Answer {
  long status = 0;                                           // 0 when the request failed; `error` says why
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-case
  std::string body;
  std::string error;

  std::string header(std::string_view lower_name) const;
};

class DevcloudProcess {
 public:
  // `extra_args` are added to the command line (e.g. "--auto-approve").
  explicit DevcloudProcess(std::vector<std::string> extra_args = {});
  ~DevcloudProcess();
  DevcloudProcess(const DevcloudProcess&) = delete;
  DevcloudProcess& operator=(const DevcloudProcess&) = delete;

  // "https://127.0.0.1:<port>", empty when the program did not start.
  const std::string& base_url() const { return base_url_; }
  // Its certificate authority's file (what it prints as ORVEX_EXTRA_CA_FILE).
  const std::string& ca_file() const { return ca_file_; }

  // One request to base_url() + `path`, no redirect followed. `headers` are
  // "Name: value" lines as a client would send them.
  Answer request(const std::string& method, const std::string& path, const std::vector<std::string>& headers = {},
                 const std::string& body = {}) const;

 private:
  pid_t pid_ = -1;
  std::filesystem::path state_dir_;
  std::string base_url_, ca_file_;
};

}  // namespace orvex::devcloud_test
