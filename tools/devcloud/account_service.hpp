#pragma once
// The account service's behaviour: authorize pages, the two token exchanges,
// claims, key set, Gmail access tokens (remembered for the Gmail stand-in) and
// sign-out. State lives in memory; keys
// in the state directory.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "keys.hpp"
#include "tls_server.hpp"

namespace orvex::devcloud {

struct Account {
  std::string sub = "devcloud-user-1";
  std::string email = "demo@devcloud.test";
  std::string name = "Demo User";
  std::string org = "Devcloud Demo Org";
};

enum class AutoDecision { none, approve, deny };

struct ServiceOptions {
  std::string base_url; // https://127.0.0.1:<port>, the claims' issuer
  Account account;
  AutoDecision auto_decision = AutoDecision::none;
};

class AccountService {
public:
  AccountService(ServiceOptions options, Signer signer);
  Reply handle(const Request &request);
  void set_base_url(std::string base_url);
  // Whether the Gmail access-token endpoint handed out `token` and it has not
  // expired (the Gmail stand-in accepts only such tokens).
  bool gmail_token_valid(std::string_view token);

private:
  struct AuthorizeRequest {
    std::string redirect_uri, challenge, state, mode;
  };
  struct Code {
    std::string redirect_uri, challenge;
  };

  Reply authorize_begin(const Request &request);
  Reply authorize_decide(const Request &request);
  Reply decide(const AuthorizeRequest &authorize, bool approve);
  Reply token(const Request &request);
  Reply native_token(const Request &request);
  Reply claims_token(const Request &request);
  Reply gmail_access_token(const Request &request);
  Reply sign_out(const Request &request);
  Reply authorized(const Request &request);
  bool has_session(const Request &request);

  ServiceOptions options_;
  Signer signer_;
  std::mutex mutex_;
  std::map<std::string, AuthorizeRequest>
      waiting_;                         // shown pages, by request id
  std::map<std::string, Code> codes_;   // one use each
  std::set<std::string> access_tokens_; // one use each
  std::set<std::string> sessions_;
  std::map<std::string, std::chrono::steady_clock::time_point, std::less<>>
      gmail_tokens_; // token -> expiry
};

} // namespace orvex::devcloud
