#include "auth/pending_auth.hpp"

namespace orvex::auth {

std::expected<PendingAuthState::Guard, std::string> PendingAuthState::lock() {
  Guard guard(*this);
  if (poisoned_)
    return std::unexpected("pending-auth lock poisoned");
  return guard;
}

} // namespace orvex::auth
