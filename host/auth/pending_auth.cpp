/*
 * Hands out access to the pending attempt, reading the poison flag only once the mutex is held.
 */
#include "auth/pending_auth.hpp"

#include "result.hpp"

namespace orvex::auth {

Result<PendingAuthState::Guard> PendingAuthState::lock() {
  Guard guard(*this);
  if (poisoned_) return std::unexpected("pending-auth lock poisoned");
  return guard;
}

}  // namespace orvex::auth
