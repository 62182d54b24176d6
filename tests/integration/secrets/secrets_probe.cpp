// A separate process using the secret store as the app does, for the cases that need a
// fresh process: a restart, or a session bus of its own.
//
//   secrets_probe startup          the start-up clean-up, logging to standard output
//   secrets_probe status <name>    prints the status answer or "error: <text>"
//   secrets_probe set <name> <credential json>
#include "log/logging.hpp"
#include "secrets/secret_store.hpp"

#include <cstdio>
#include <future>
#include <string>

int main(int argc, char** argv) {
  using namespace orvex::secrets;
  orvex::log::setup({});
  auto store = SecretStore::create(make_system_keychain_client());
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "startup") {
    std::promise<void> finished;
    clear_stale_probe_secret(*store, [&] { finished.set_value(); });
    finished.get_future().wait();
    return 0;
  }
  if (command == "status" && argc == 3) {
    auto meta = store->meta(argv[2]);
    std::printf("%s\n", meta ? secret_status_json(*meta).c_str() : ("error: " + meta.error()).c_str());
    return meta ? 0 : 1;
  }
  if (command == "set" && argc == 4) {
    auto stored = store->set(argv[2], argv[3], {});
    std::printf("%s\n", stored ? "ok" : ("error: " + stored.error()).c_str());
    return stored ? 0 : 1;
  }
  std::fprintf(stderr, "usage: secrets_probe startup | status <name> | set <name> <credential json>\n");
  return 2;
}
