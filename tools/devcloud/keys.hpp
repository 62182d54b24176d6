#pragma once
// The stand-in's keys, generated into its state directory on first use and kept
// there: a throwaway certificate authority, the https certificate it signs
// (127.0.0.1, ::1 and localhost), and the P-256 key that signs the account
// claims.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "result.hpp"

namespace orvex::devcloud {

struct KeyFiles {
  std::filesystem::path ca_cert;      // PEM; what clients trust (ORVEX_EXTRA_CA_FILE)
  std::filesystem::path server_cert;  // PEM chain: server certificate, then the CA
  std::filesystem::path server_key;   // PEM
};

// Makes sure the CA and the signing key exist in `state_dir` and writes a fresh
// server certificate. Errors are texts naming the file or the OpenSSL step.
Result<KeyFiles> prepare_tls(const std::filesystem::path& state_dir);

// The claims signer: ES256 over a P-256 key kept in the state directory.
class Signer {
 public:
  static Result<Signer> load_or_create(const std::filesystem::path& state_dir);
  Signer(Signer&&) noexcept;
  ~Signer();

  const std::string& kid() const { return kid_; }
  // The public key as a JSON Web Key Set (compact JSON text).
  std::string jwks_json() const;
  // A compact JWS with header {"alg":"ES256","typ":"JWT","kid":…} over
  // `payload_json`.
  Result<std::string> sign(std::string_view payload_json) const;

 private:
  struct Key;
  explicit Signer(std::unique_ptr<Key> key);
  std::unique_ptr<Key> key_;
  std::string kid_;
};

// 32 random bytes as URL-safe base64 without padding.
std::string random_token();

}  // namespace orvex::devcloud
