#pragma once
// The real desktop session the secret-store tests run in (scripts/with-session): its
// Secret Service, reached over D-Bus and through secret-tool, and child processes.
#include <sys/types.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvex::secrets::testing {

// True when the session bus has a Secret Service; the tests need one.
bool secret_service_running();

// Locks / unlocks the default collection over D-Bus (unlocking with the session's empty
// password, without a prompt).
void lock_default_collection();
void unlock_default_collection();
bool default_collection_locked();

// The process that owns the Secret Service name.
pid_t secret_service_pid();

struct ProcessResult {
  int exit_code = -1;
  std::string output;  // standard output and standard error together
};
// Runs `argv` to its end with `input` on its standard input and `env` added to (or, for an
// empty value, removed from) the environment.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input = {},
                          const std::map<std::string, std::string>& env = {});

// Items of this application for `account`, through secret-tool (an independent client).
void store_raw_item(const std::string& account, const std::string& text);
std::optional<std::string> lookup_raw_item(const std::string& account);
int count_raw_items(const std::string& account);

// A D-Bus session bus of its own with no services at all (nothing to activate either).
class EmptyBus {
 public:
  EmptyBus();
  ~EmptyBus();
  EmptyBus(const EmptyBus&) = delete;
  EmptyBus& operator=(const EmptyBus&) = delete;
  const std::string& address() const { return address_; }

 private:
  std::string dir_;
  std::string address_;
  pid_t pid_ = -1;
};

// Stops the Secret Service process (SIGSTOP) for its lifetime; SIGCONT when it ends.
class FrozenSecretService {
 public:
  FrozenSecretService();
  ~FrozenSecretService();
  FrozenSecretService(const FrozenSecretService&) = delete;
  FrozenSecretService& operator=(const FrozenSecretService&) = delete;

 private:
  pid_t pid_;
};

}  // namespace orvex::secrets::testing
