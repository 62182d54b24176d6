#pragma once
// The one sign-in attempt in flight, behind one blocking mutex.
#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "result.hpp"

namespace orvex::loopback {
class ListenerTask;
}

namespace orvex::auth {

struct PendingAuth {
  std::string verifier;
  std::string state;
  std::shared_ptr<loopback::ListenerTask> listener;  // may be empty
  std::uint16_t port = 0;
};

// At most one attempt is pending. The mutex is held for short sections with no
// wait inside; a section that ends by an exception marks it broken
// ("poisoned"), and every later `lock` fails with "pending-auth lock poisoned".
class PendingAuthState {
 public:
  class Guard {
   public:
    explicit Guard(PendingAuthState& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&&) noexcept = default;
    ~Guard() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }
    std::optional<PendingAuth>& slot() { return owner_->slot_; }

   private:
    PendingAuthState* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Result<Guard> lock();

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  std::optional<PendingAuth> slot_;
};

}  // namespace orvex::auth
