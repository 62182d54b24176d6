// orvex-devcloud: a local stand-in for the cloud account service, for the
// AI providers' APIs (key checks and completions; demo keys on /keys) and for
// the Gmail REST API's read calls (a small mailbox of its own, or a generated
// one of any size).
//
//   orvex-devcloud [--state-dir DIR] [--port N] [--auto-approve | --auto-deny]
//                  [--email E] [--name N] [--org O]
//                  [--gmail-messages N] [--gmail-seed S] [--gmail-now SECONDS]
//                  [--gmail-history-expiry SECONDS]
//                  [--gmail-quota] [--gmail-quota-units N] [--gmail-quota-status 429|403]
//
// Serves https on 127.0.0.1 with a certificate from its own throwaway CA
// (generated into the state directory, default $XDG_STATE_HOME/orvex-devcloud).
// On start it prints
//   CLOUD_AUTH_URL=https://127.0.0.1:<port>
//   ORVEX_EXTRA_CA_FILE=<state dir>/ca.pem
// and runs until SIGINT or SIGTERM.
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string_view>
#include <thread>

#include "account_service.hpp"
#include "ai_providers.hpp"
#include "gmail_api.hpp"
#include "gmail_control.hpp"
#include "gmail_live_mailbox.hpp"
#include "gmail_quota.hpp"
#include "keys.hpp"
#include "tls_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvex::devcloud;

// Returns the exit status 2, so main can end with `return usage(...)`; failures during startup
// exit with 1 instead.
int usage(std::string_view problem) {
  std::cerr << "orvex-devcloud: " << problem << "\n"
            << "usage: orvex-devcloud [--state-dir DIR] [--port N] "
               "[--auto-approve | --auto-deny]"
               " [--email E] [--name N] [--org O]\n"
               "                      [--gmail-messages N] [--gmail-seed S] [--gmail-now SECONDS]"
               " [--gmail-history-expiry SECONDS]\n"
               "                      [--gmail-quota] [--gmail-quota-units N] [--gmail-quota-status 429|403]\n";
  return 2;
}

// A variable that is set but empty counts as unset. With only HOME=/home/demo the result is
// /home/demo/.local/state/orvex-devcloud; with neither variable the directory goes under the
// current one.
fs::path default_state_dir() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state) return fs::path(state) / "orvex-devcloud";
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".local/state/orvex-devcloud";
  return fs::current_path() / ".orvex-devcloud";
}

// A whole number from 0 to `most`, or nothing.
std::optional<unsigned long long> whole_number(const char* text, unsigned long long most) {
  // strtoull would accept "-1" and wrap it to the largest value, so a leading minus is refused
  // beforehand.
  if (!*text || *text == '-') return std::nullopt;
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so an old value has to be
  // reset for the check below to mean anything. "12x" fails because `end` stops at the "x".
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (*end || errno || value > most) return std::nullopt;
  return value;
}

}  // namespace

// Works in a fixed order: read the options, prepare the state directory and keys, build the
// services, bind the server, print its address, then serve until a signal arrives. A later option
// overrides an earlier one of the same name.
int main(int argc, char** argv) {
  fs::path state_dir = default_state_dir();
  // Port 0 lets the system choose a free port; the real one is read back from the server once it
  // is bound.
  unsigned long port = 0;
  ServiceOptions options;
  LiveMailboxOptions mailbox_options;
  QuotaOptions quota;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    // Taking a value also moves `i` forward, so the loop does not read that value as an option. It
    // returns null when the option is the last argument.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (argument == "--auto-approve") {
      options.auto_decision = AutoDecision::approve;
    } else if (argument == "--auto-deny") {
      options.auto_decision = AutoDecision::deny;
    } else if (argument == "--gmail-quota") {
      // This flag takes no value, so it is matched before the general --gmail- branch. It fills in
      // the default only when no limit is set: `--gmail-quota-units 100 --gmail-quota` keeps 100,
      // and so does the reverse order.
      if (quota.units_per_second == 0) quota.units_per_second = k_gmail_units_per_second;
    } else if (argument.starts_with("--gmail-")) {
      // The value is read and checked before the name is looked at, so a misspelt --gmail- option
      // with no value is reported as needing one, not as unknown.
      const char* given = value();
      if (!given) return usage(std::string(argument) + " needs a value");
      // The bound of 2^40 leaves room for the conversion of seconds to milliseconds below: about
      // 1.1e12 times 1000 still fits in 64 signed bits.
      const auto number = whole_number(given, 1ULL << 40);
      if (!number) return usage(std::string(argument) + " must be a whole number");
      if (argument == "--gmail-messages") {
        if (*number > 500'000) return usage("--gmail-messages must be at most 500000");
        mailbox_options.generated_messages = *number;
      } else if (argument == "--gmail-seed") {
        mailbox_options.seed = *number;
      } else if (argument == "--gmail-now") {
        mailbox_options.now_ms = static_cast<std::int64_t>(*number) * 1000;
      } else if (argument == "--gmail-history-expiry") {
        mailbox_options.history_kept = std::chrono::seconds(*number);
      } else if (argument == "--gmail-quota-units") {
        // Zero is refused here because a limit of 0 is what the --gmail-quota branch takes to mean
        // that none was set.
        if (*number == 0 || *number > 1'000'000) return usage("--gmail-quota-units must be from 1 to 1000000");
        quota.units_per_second = static_cast<unsigned>(*number);
      } else if (argument == "--gmail-quota-status") {
        if (*number != 429 && *number != 403) return usage("--gmail-quota-status must be 429 or 403");
        quota.refusal_status = static_cast<unsigned>(*number);
      } else {
        return usage("unknown argument " + std::string(argument));
      }
    } else if (argument == "--state-dir" || argument == "--port" || argument == "--email" || argument == "--name" ||
               argument == "--org") {
      const char* given = value();
      if (!given) return usage(std::string(argument) + " needs a value");
      if (argument == "--state-dir") state_dir = given;
      if (argument == "--email") options.account.email = given;
      if (argument == "--name") options.account.name = given;
      if (argument == "--org") options.account.org = given;
      if (argument == "--port") {
        char* end = nullptr;
        port = std::strtoul(given, &end, 10);
        // An empty value leaves `end` at the terminator just as a good number does, hence the
        // separate test of `*given`. "80a" fails on `*end`, and "-1" wraps to a huge value that
        // fails the range check.
        if (!*given || *end || port > 65535) return usage("--port must be a number from 0 to 65535");
      }
    } else {
      return usage("unknown argument " + std::string(argument));
    }
  }

  std::error_code error;
  fs::create_directories(state_dir, error);
  // The comma expression prints the message and then yields 1 as the exit status.
  if (error) return std::cerr << "orvex-devcloud: " << state_dir << ": " << error.message() << "\n", 1;
  // Asks for owner-only access before prepare_tls and the signer write private keys into the
  // directory.
  fs::permissions(state_dir, fs::perms::owner_all, error);

  auto keys = prepare_tls(state_dir);
  if (!keys) return std::cerr << "orvex-devcloud: " << keys.error() << "\n", 1;
  auto signer = Signer::load_or_create(state_dir);
  if (!signer) return std::cerr << "orvex-devcloud: " << signer.error() << "\n", 1;

  boost::asio::io_context context;
  // The server's handler holds references to these objects, and `gmail` refers to `service` and
  // `mailbox`. Declaring them before the server means they are destroyed after it, so keep this
  // order.
  AccountService service(options, std::move(*signer));
  const AiProviders providers(deployment_provider_paths());
  LiveMailbox mailbox(mailbox_options);
  const GmailApi gmail([&service](std::string_view token) { return service.gmail_token_valid(token); }, mailbox, quota);
  const GmailControl gmail_control(mailbox);
  auto server = TlsServer::start(context, "127.0.0.1", static_cast<std::uint16_t>(port), *keys,
                                 [&service, &providers, &gmail, &gmail_control](const Request& request) {
                                   // Each handler gives back an empty result for a request it does
                                   // not take, and the next one is asked. The account service
                                   // comes last because its answer is returned unconditionally.
                                   if (auto reply = providers.handle(request)) return std::move(*reply);
                                   if (auto reply = gmail.handle(request)) return std::move(*reply);
                                   if (auto reply = gmail_control.handle(request)) return std::move(*reply);
                                   return service.handle(request);
                                 });
  if (!server) return std::cerr << "orvex-devcloud: " << server.error() << "\n", 1;
  // The address is known only after binding, so the service gets it here, before run() starts the
  // context's handlers below.
  const std::string base_url = "https://127.0.0.1:" + std::to_string((*server)->port());
  service.set_base_url(base_url);

  // Standard output is usually buffered when it is piped, and the process goes on running, so
  // without the flush a script waiting for these lines might not see them.
  std::cout << "CLOUD_AUTH_URL=" << base_url << "\n"
            << "ORVEX_EXTRA_CA_FILE=" << fs::absolute(keys->ca_cert).string() << "\n"
            << std::flush;

  boost::asio::signal_set signals(context, SIGINT, SIGTERM);
  // Stopping the context makes run() return in both threads, which is the normal way out of main.
  signals.async_wait([&context](const boost::system::error_code&, int) { context.stop(); });
  // Two threads run the same context, so handlers can execute at the same time and whatever they
  // share must allow concurrent use.
  std::thread second([&context] { context.run(); });
  context.run();
  // The thread must be joined before main returns: destroying a joinable std::thread terminates
  // the program, and the thread uses `context`, which is a local here.
  second.join();
  return 0;
}
