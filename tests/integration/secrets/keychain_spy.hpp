#pragma once
// Wraps the real keychain client to count what reaches it, and to make one call fail
// abnormally where a test needs that.
#include "secrets/keychain_client.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>

namespace orvex::secrets::testing {

struct KeychainCounts {
  std::atomic<int> handles{0};  // entry() calls
  std::atomic<int> calls{0};    // get / set / delete calls
  std::atomic<int> unlocks{0};  // unlock requests (each one a system prompt at most)
  // When set, runs before each call; it may throw.
  std::function<void()> before_call;
};

class KeychainSpy final : public KeychainClient {
 public:
  KeychainSpy(std::unique_ptr<KeychainClient> real, std::shared_ptr<KeychainCounts> counts)
      : real_(std::move(real)), counts_(std::move(counts)) {}

  std::expected<std::unique_ptr<KeychainEntry>, std::string> entry(std::string_view service,
                                                                   std::string_view account) override {
    ++counts_->handles;
    auto made = real_->entry(service, account);
    if (!made) return made;
    return std::make_unique<Entry>(std::move(*made), counts_);
  }

  std::expected<void, std::string> unlock(std::stop_token stop) override {
    ++counts_->unlocks;
    return real_->unlock(stop);
  }

 private:
  class Entry final : public KeychainEntry {
   public:
    Entry(std::unique_ptr<KeychainEntry> real, std::shared_ptr<KeychainCounts> counts)
        : real_(std::move(real)), counts_(std::move(counts)) {}
    std::expected<std::optional<std::string>, std::string> get_password() override {
      count();
      return real_->get_password();
    }
    std::expected<void, std::string> set_password(std::string_view password) override {
      count();
      return real_->set_password(password);
    }
    std::expected<bool, std::string> delete_password() override {
      count();
      return real_->delete_password();
    }

   private:
    void count() {
      ++counts_->calls;
      if (counts_->before_call) counts_->before_call();
    }
    std::unique_ptr<KeychainEntry> real_;
    std::shared_ptr<KeychainCounts> counts_;
  };

  std::unique_ptr<KeychainClient> real_;
  std::shared_ptr<KeychainCounts> counts_;
};

}  // namespace orvex::secrets::testing
