#pragma once
// Stand-ins for the AI providers' APIs as Orvex calls them: MiniMax's chat
// completions and Anthropic's Messages API, answering the set-up screen's key
// check and the runtime's completion requests, plus a page naming the demo
// keys. Keys are judged by demo_keys.hpp; no key is ever written back.
#include <optional>
#include <string>

#include "tls_server.hpp"

namespace orvex::devcloud {

struct ProviderPaths {
  std::string minimax_chat;        // e.g. "/v1/chat/completions"
  std::string anthropic_messages;  // e.g. "/v1/messages"
};

// The paths of this build's provider URLs (the deployment values).
ProviderPaths deployment_provider_paths();

// The page the deployment's key-page links point at in a demo build.
inline constexpr std::string_view k_key_page_path = "/keys";

class AiProviders {
 public:
  explicit AiProviders(ProviderPaths paths) : paths_(std::move(paths)) {}
  // The answer for a request on one of the providers' paths or the key page;
  // nothing for any other path.
  std::optional<Response> handle(const Request& request) const;

 private:
  ProviderPaths paths_;
};

}  // namespace orvex::devcloud
