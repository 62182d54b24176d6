/*
 * Start-up goes on whatever becomes of the deletion: a failed removal ends in a warning, and
 * `done` runs after success and failure alike, so it tells nothing of the outcome.
 */
#include "log/logging.hpp"
#include "result.hpp"
#include "secrets/secret_names.hpp"
#include "secrets/secret_store.hpp"

#include <spdlog/logger.h>

namespace orvex::secrets {

void clear_stale_probe_secret(SecretStore& store, std::function<void()> done) {
  store.remove_async(k_ai_probe, [done = std::move(done)](Result<void> removed) {
    if (!removed) {
      orvex::log::get("startup")->warn("could not clear a stale 'ai_probe' staging secret at startup: {}",
                                       removed.error());
    }
    if (done) done();
  });
}

}  // namespace orvex::secrets
