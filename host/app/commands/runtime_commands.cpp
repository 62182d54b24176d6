/*
 * Carries the page's runtime calls to the supervisor. Start and reconfigure first resolve a key,
 * possibly across threads, and then hand it over; stop and the base URL need no key and go
 * straight to the supervisor. Answers travel back through the command's completion callback, and a
 * successful operation answers the JSON text null.
 */
#include "app/commands/runtime_commands.hpp"

#include <boost/json.hpp>

#include "app/app_state.hpp"
#include "async/worker_pool.hpp"
#include "result.hpp"
#include "runtime/runtime_key.hpp"
#include "runtime/supervisor.hpp"
#include "secrets/secret_names.hpp"
#include "secrets/secret_store.hpp"

namespace orvex::commands {
namespace {

// A missing credential and a null one both mean no name. Another type than a string makes
// get_string throw, which the dispatcher turns into an error answer.
std::optional<std::string> credential_name(const boost::json::object& args) {
  const boost::json::value* name = args.if_contains("credential");
  if (!name || name->is_null()) return std::nullopt;
  return std::string(name->get_string());
}

// The provider the AI secret was saved for ("minimax", "anthropic", …), from its metadata.
std::string provider_of(const secrets::Meta& meta) {
  for (const auto& [key, value] : meta) {
    if (key == "provider") return value;
  }
  return {};
}

// Adapts a command's callback, which takes JSON text, to the supervisor's callback, which carries
// no value.
runtime::Done answering(CommandDone done) {
  return [done = std::move(done)](Result<void> outcome) {
    if (outcome) done(std::string("null"));
    else done(std::unexpected(outcome.error()));
  };
}

// Shared path of start and reconfigure. The callback may run after this function has returned, on
// a worker thread, so it owns `done` and a copy of `operation`, while `state` is held by reference
// and must outlive the read.
template <typename Operation>
void with_key(const boost::json::object& args, AppState& state, CommandDone done, Operation operation) {
  read_runtime_key(state, credential_name(args),
                   [&state, done = std::move(done), operation](Result<std::optional<runtime::RuntimeKey>> key) mutable {
                     // The key's error is answered before the supervisor is looked at, so a
                     // refused name is reported as such even when there is no supervisor.
                     if (!key) return done(std::unexpected(key.error()));
                     if (!state.runtime) return done(std::unexpected(std::string(k_supervisor_unavailable)));
                     operation(*state.runtime, std::move(*key), answering(std::move(done)));
                   });
}

}  // namespace

void read_runtime_key(AppState& state, std::optional<std::string> credential, KeyDone done) {
  // No name, or one the key may not come from: answered without reading anything.
  auto not_read = [](std::string_view) -> Result<std::optional<runtime::StoredKey>> { return std::nullopt; };
  if (!credential || *credential != secrets::k_ai) return done(runtime::resolve_key(credential, not_read));
  if (!state.secrets || !state.pool) {
    // Without the store only the credential is known; a key of no named provider is not used.
    return done(
        runtime::resolve_key(credential, [&state](std::string_view name) -> Result<std::optional<runtime::StoredKey>> {
          // This read happens on the caller's thread. The provider is left empty because the
          // credential alone comes back.
          auto read = state.read_credential(name);
          if (!read) return std::unexpected(read.error());
          if (!*read) return std::nullopt;
          return runtime::StoredKey{std::move(**read), {}};
        }));
  }

  // The keychain can take up to its 5 s deadline: read on the store's own thread and come
  // back to the worker pool with the answer, holding no worker meanwhile.
  WorkerPool* pool = state.pool;
  state.secrets->read_async(
      secrets::k_ai, [pool, done = std::move(done)](Result<std::optional<secrets::StoredSecret>> read) {
        // Resolved here, while `read` is still alive for the lookup to use by reference; the
        // finished result is what crosses to the pool.
        auto key =
            runtime::resolve_key(secrets::k_ai, [&read](std::string_view) -> Result<std::optional<runtime::StoredKey>> {
              if (!read) return std::unexpected(read.error());
              if (!*read) return std::nullopt;
              return runtime::StoredKey{(*read)->credential_json, provider_of((*read)->meta)};
            });
        pool->post([done, key = std::move(key)] { done(key); });
      });
}

void runtime_start(const boost::json::object& args, AppState& state, CommandDone done) {
  with_key(args, state, std::move(done), [](runtime::Supervisor& supervisor, auto key, auto finish) {
    supervisor.start(std::move(key), std::move(finish));
  });
}

void runtime_reconfigure(const boost::json::object& args, AppState& state, CommandDone done) {
  with_key(args, state, std::move(done), [](runtime::Supervisor& supervisor, auto key, auto finish) {
    supervisor.reconfigure(std::move(key), std::move(finish));
  });
}

void runtime_stop(const boost::json::object&, AppState& state, CommandDone done) {
  if (!state.runtime) return done(std::unexpected(std::string(k_supervisor_unavailable)));
  state.runtime->stop(answering(std::move(done)));
}

Result<std::string> runtime_base_url(const boost::json::object&, AppState& state) {
  if (!state.runtime) return std::unexpected(std::string(k_supervisor_unavailable));
  // Read once, so the port tested against 0 is the one put into the URL. The answer is a JSON
  // string, quotes included.
  const auto port = state.runtime->port();
  if (port == 0) return std::unexpected(std::string(k_runtime_not_started));
  return boost::json::serialize(boost::json::string("http://127.0.0.1:" + std::to_string(port)));
}

}  // namespace orvex::commands
