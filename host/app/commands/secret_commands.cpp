#include "app/commands/secret_commands.hpp"

#include <boost/json.hpp>

#include "app/app_state.hpp"
#include "secrets/secret_store.hpp"

namespace orvex::commands {
namespace {

std::function<void(secrets::SecretStore::Result<void>)> answering_null(CommandDone done) {
  return [done = std::move(done)](secrets::SecretStore::Result<void> outcome) {
    if (outcome) done(std::string("null"));
    else done(std::unexpected(outcome.error()));
  };
}

}  // namespace

// The user stores a secret (an AI key, a candidate being validated): a locked keychain is
// met with the system's unlock prompt rather than an error.
void secret_set(const boost::json::object& args, AppState& state, CommandDone done) {
  secrets::Meta meta;
  for (const auto& [key, value] : args.at("meta").get_object()) meta.emplace_back(key, value.get_string());
  state.secrets->set_async(args.at("name").get_string(), boost::json::serialize(args.at("credential")), meta,
                           answering_null(std::move(done)), secrets::SecretStore::WhenLocked::ask_user);
}

void secret_status(const boost::json::object& args, AppState& state, CommandDone done) {
  state.secrets->read_async(args.at("name").get_string(), [done = std::move(done)](auto stored) {
    if (!stored) return done(std::unexpected(stored.error()));
    // The credential is dropped here: only whether it exists and its meta reach the page.
    std::optional<secrets::Meta> meta;
    if (*stored) meta = std::move((*stored)->meta);
    done(secrets::secret_status_json(meta));
  });
}

void secret_delete(const boost::json::object& args, AppState& state, CommandDone done) {
  state.secrets->remove_async(args.at("name").get_string(), answering_null(std::move(done)));
}

}  // namespace orvex::commands
