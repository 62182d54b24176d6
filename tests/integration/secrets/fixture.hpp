#pragma once
#include "keychain_spy.hpp"
#include "secrets/secret_store.hpp"
#include "session.hpp"

#include <gtest/gtest.h>

namespace orvex::secrets::testing {

inline constexpr const char* k_names[] = {"ai", "ai_probe", "session"};

// Keeps the default collection locked for its lifetime (unless something unlocks it), and
// leaves it unlocked.
struct LockedCollection {
  LockedCollection() { lock_default_collection(); }
  ~LockedCollection() {
    if (default_collection_locked()) unlock_default_collection();
  }
  LockedCollection(const LockedCollection&) = delete;
  LockedCollection& operator=(const LockedCollection&) = delete;
};

// A store over the session's real Secret Service, counted by a spy, starting from an
// unlocked default collection that holds none of the three secrets.
class SecretStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(secret_service_running()) << "needs a Secret Service: run inside scripts/with-session";
    if (default_collection_locked()) unlock_default_collection();
    store_ = SecretStore::create(std::make_unique<KeychainSpy>(make_system_keychain_client(), counts_));
    for (const char* name : k_names) ASSERT_TRUE(store_->remove(name)) << name;
  }

  std::shared_ptr<KeychainCounts> counts_ = std::make_shared<KeychainCounts>();
  std::shared_ptr<SecretStore> store_;
};

// The status answer the way the command gives it.
inline std::string status_of(SecretStore& store, std::string_view name) {
  auto meta = store.meta(name);
  return meta ? secret_status_json(*meta) : "error: " + meta.error();
}

}  // namespace orvex::secrets::testing
