#pragma once
#include "app/command_table.hpp"

// The page's access to the keychain: it can store, delete and ask about a secret, never
// read a credential back. Keychain work runs on the secret store's own thread. Only a store
// asks to unlock a locked keychain (the user started it); status and delete answer
// "keychain is locked".
namespace orvex::commands {

void secret_set(const boost::json::object& args, AppState& state, CommandDone done);
void secret_status(const boost::json::object& args, AppState& state, CommandDone done);
void secret_delete(const boost::json::object& args, AppState& state, CommandDone done);

}  // namespace orvex::commands
