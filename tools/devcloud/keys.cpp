/*
 * Creates and stores the TLS and signing keys through OpenSSL, and signs tokens with the latter.
 * prepare_tls loads or makes the CA, then uses it to sign a new server certificate.
 * Signer::load_or_create reads or makes a separate key and derives from it the public coordinates
 * and key id that jwks_json and sign put out. Both go through load_or_create_key, and both need
 * the state directory to exist beforehand.
 */
#include "keys.hpp"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <boost/json.hpp>

#include <sys/stat.h>
#include <array>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "result.hpp"
#include "text/base64url.hpp"

namespace orvex::devcloud {
namespace fs = std::filesystem;
namespace {

// These deleters let unique_ptr release the OpenSSL objects on every early return.
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

// ERR_get_error takes the oldest entry off the calling thread's error queue. It gives 0 when the
// queue is empty, and then the text stays "unknown error".
std::string openssl_error(std::string_view step) {
  const unsigned long code = ERR_get_error();
  char text[256] = "unknown error";
  if (code) ERR_error_string_n(code, text, sizeof text);
  return std::string(step) + ": " + text;
}

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Opens for writing with the given permissions (keys 0600, certificates 0644).
File open_for_writing(const fs::path& path, mode_t mode) {
  // The "x" in the open mode refuses an existing path, so the old file has to be removed first. A
  // null File tells the caller that the open failed.
  fs::remove(path);
  File file(std::fopen(path.c_str(), "wx"));
  if (file) ::chmod(path.c_str(), mode);
  return file;
}

Result<Pkey> new_p256_key() {
  Pkey key(EVP_EC_gen("P-256"));
  if (!key) return std::unexpected(openssl_error("EC key generation"));
  return key;
}

// A file that opens but does not parse is reported as an error, not replaced, because a new key
// would no longer match certificates or tokens made with the old one.
Result<Pkey> load_or_create_key(const fs::path& path) {
  if (File in{std::fopen(path.c_str(), "r")}) {
    Pkey key(PEM_read_PrivateKey(in.get(), nullptr, nullptr, nullptr));
    if (!key) return std::unexpected(openssl_error("reading " + path.string()));
    return key;
  }
  auto key = new_p256_key();
  if (!key) return key;
  File out = open_for_writing(path, 0600);
  // No cipher is passed, so the PEM is written unencrypted and can be read back without a
  // passphrase.
  if (!out || PEM_write_PrivateKey(out.get(), key->get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return std::unexpected("could not write " + path.string());
  }
  return key;
}

// The context supplies what the extension values refer to: "hash" is computed from the public key
// of `cert`, and "keyid" is copied from the subject key identifier of `issuer`. X509_add_ext
// stores a copy, so the extension is freed here whether or not it was added.
bool add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (!extension) return false;
  const bool added = X509_add_ext(cert, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

// A certificate for `key`, signed by `issuer_key` (itself when `issuer` is
// null).
Result<Cert> make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, long days,
                       bool is_ca) {
  Cert cert(X509_new());
  std::array<unsigned char, 16> serial{};
  RAND_bytes(serial.data(), serial.size());
  // Clearing the top bit keeps the serial within 127 bits, so its DER integer needs no extra
  // leading zero byte: a first byte of 0xC3 becomes 0x43.
  serial[0] &= 0x7F;
  BIGNUM* serial_number = BN_bin2bn(serial.data(), serial.size(), nullptr);
  BN_to_ASN1_INTEGER(serial_number, X509_get_serialNumber(cert.get()));
  BN_free(serial_number);
  // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  // Starting an hour in the past lets a client whose clock runs slightly behind accept a new
  // certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 24 * 3600);
  // The key has to be set before the extensions, since the subject key identifier is a hash of it.
  X509_set_pubkey(cert.get(), key);
  // This pointer belongs to the certificate, so the entries added below change its subject
  // directly and nothing is freed here.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("orvex-devcloud"), -1, -1,
                             0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // A self-signed certificate takes its issuer name from its own subject, which is why the subject
  // is filled in first.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  bool ok = add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (is_ca) {
    // With pathlen:0 this CA may sign server certificates but no further CA below it.
    ok = ok && add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0") &&
         add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    // Clients match the address they connect to against the subject alternative names, so both
    // loopback addresses and localhost are listed. With "keyid:always", adding the extension fails
    // if the issuer has no subject key identifier.
    ok = ok && add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
         add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature") &&
         add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
         add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost") &&
         add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  }
  if (!ok) return std::unexpected(openssl_error("certificate extensions"));
  // The signature covers all the fields and extensions, so it comes last. X509_sign returns the
  // signature's size, or 0 on failure.
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0)
    return std::unexpected(openssl_error("certificate signing"));
  return cert;
}

bool write_cert(FILE* out, X509* cert) { return PEM_write_X509(out, cert) == 1; }

}  // namespace

// 32 bytes become 43 characters. Unlike the functions here that return a Result, this one throws
// when no random bytes can be had.
std::string random_token() {
  std::array<std::uint8_t, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    throw std::runtime_error("random source unavailable");
  return text::base64url(bytes);
}

// The CA is kept across calls so that clients can go on trusting the same ca.pem, while the server
// key and certificate are replaced on every call.
Result<KeyFiles> prepare_tls(const fs::path& state_dir) {
  KeyFiles files{state_dir / "ca.pem", state_dir / "server.pem", state_dir / "server-key.pem"};
  auto ca_key = load_or_create_key(state_dir / "ca-key.pem");
  if (!ca_key) return std::unexpected(ca_key.error());

  Cert ca;
  if (File in{std::fopen(files.ca_cert.c_str(), "r")}) ca.reset(PEM_read_X509(in.get(), nullptr, nullptr, nullptr));
  // The stored CA certificate is reused only if it parsed, belongs to the CA key and has not
  // expired. X509_cmp_current_time gives a negative value for a past time and 0 on error, so
  // either leads to a new certificate.
  if (!ca || X509_check_private_key(ca.get(), ca_key->get()) != 1 ||
      X509_cmp_current_time(X509_get0_notAfter(ca.get())) <= 0) {
    auto made = make_cert(ca_key->get(), "orvex-devcloud local CA", nullptr, ca_key->get(), 365, true);
    if (!made) return std::unexpected(made.error());
    ca = std::move(*made);
    File out = open_for_writing(files.ca_cert, 0644);
    if (!out || !write_cert(out.get(), ca.get())) return std::unexpected("could not write " + files.ca_cert.string());
  }

  // The server key can change freely, because clients trust the CA and not this key.
  auto server_key = new_p256_key();
  if (!server_key) return std::unexpected(server_key.error());
  auto server = make_cert(server_key->get(), "127.0.0.1", ca.get(), ca_key->get(), 30, false);
  if (!server) return std::unexpected(server.error());
  {
    // The inner block closes the key file, and so flushes it, before the certificate is written.
    File out = open_for_writing(files.server_key, 0600);
    if (!out || PEM_write_PrivateKey(out.get(), server_key->get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
      return std::unexpected("could not write " + files.server_key.string());
    }
  }
  File out = open_for_writing(files.server_cert, 0644);
  // TLS expects the server's own certificate first and its issuer after it, so the order of these
  // two writes matters.
  if (!out || !write_cert(out.get(), server->get()) || !write_cert(out.get(), ca.get())) {
    return std::unexpected("could not write " + files.server_cert.string());
  }
  return files;
}

// Defining Key here keeps the OpenSSL types out of the header. The move constructor and destructor
// are defaulted below for the same reason: unique_ptr needs the complete type to delete it.
struct Signer::Key {
  Pkey pkey;
  std::string x, y;  // base64url coordinates
};

Signer::Signer(std::unique_ptr<Key> key) : key_(std::move(key)) {}
Signer::Signer(Signer&&) noexcept = default;
Signer::~Signer() = default;

Result<Signer> Signer::load_or_create(const fs::path& state_dir) {
  auto pkey = load_or_create_key(state_dir / "signing-key.pem");
  if (!pkey) return std::unexpected(pkey.error());
  auto key = std::make_unique<Key>();
  key->pkey = std::move(*pkey);
  std::array<unsigned char, 32> coordinate{};
  for (auto [name, out] :
       {std::pair{OSSL_PKEY_PARAM_EC_PUB_X, &key->x}, std::pair{OSSL_PKEY_PARAM_EC_PUB_Y, &key->y}}) {
    // A null pointer makes OpenSSL allocate the number, so it is freed after each pass.
    // BN_bn2binpad pads on the left to 32 bytes, the full length a P-256 coordinate must have in a
    // JWK even when it starts with zeros.
    BIGNUM* value = nullptr;
    if (EVP_PKEY_get_bn_param(key->pkey.get(), name, &value) != 1) return std::unexpected(openssl_error("public key"));
    BN_bn2binpad(value, coordinate.data(), coordinate.size());
    BN_free(value);
    *out = text::base64url(coordinate);
  }
  // The key id: the start of the SHA-256 of the public key's DER form.
  unsigned char* der = nullptr;
  // With `der` null, i2d_PUBKEY allocates the buffer, which has to go back through OPENSSL_free.
  const int length = i2d_PUBKEY(key->pkey.get(), &der);
  if (length <= 0) return std::unexpected(openssl_error("public key encoding"));
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256(der, std::size_t(length), digest.data());
  OPENSSL_free(der);
  Signer signer(std::move(key));
  // 12 bytes give a 16-character id. It depends on the public key alone, so it stays the same for
  // as long as the key file is kept.
  signer.kid_ = text::base64url(std::span(digest.data(), 12));
  return signer;
}

// Publishes the public coordinates under the same kid that sign puts in its header, which lets a
// verifier pick the matching key.
std::string Signer::jwks_json() const {
  boost::json::object jwk{{"kty", "EC"}, {"crv", "P-256"}, {"x", key_->x},  {"y", key_->y},
                          {"kid", kid_}, {"use", "sig"},   {"alg", "ES256"}};
  return boost::json::serialize(boost::json::object{{"keys", boost::json::array{jwk}}});
}

// The payload is encoded byte for byte and is not checked to be JSON. The signature covers the two
// encoded parts and the dot between them, so `input` must go into the result unchanged.
Result<std::string> Signer::sign(std::string_view payload_json) const {
  const std::string header =
      boost::json::serialize(boost::json::object{{"alg", "ES256"}, {"typ", "JWT"}, {"kid", kid_}});
  const std::string input = text::base64url(header) + "." + text::base64url(payload_json);

  EVP_MD_CTX* context = EVP_MD_CTX_new();
  // A DER signature for P-256 takes at most 72 bytes, so 128 is enough. `der_length` goes in as
  // the capacity and comes out as the real length.
  std::vector<unsigned char> der(128);
  std::size_t der_length = der.size();
  const bool signed_ok = EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key_->pkey.get()) == 1 &&
                         EVP_DigestSign(context, der.data(), &der_length,
                                        reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
  EVP_MD_CTX_free(context);
  if (!signed_ok) return std::unexpected(openssl_error("signing"));

  // JWS wants r and s as two 32-byte big-endian numbers, not DER.
  const unsigned char* cursor = der.data();
  ECDSA_SIG* signature = d2i_ECDSA_SIG(nullptr, &cursor, long(der_length));
  if (!signature) return std::unexpected(openssl_error("signature decoding"));
  // Each number is padded to its own 32-byte half, so an `r` that needs only 31 bytes gets a
  // leading zero and `s` still starts at byte 32. The 64 bytes become 86 characters.
  std::array<std::uint8_t, 64> raw{};
  BN_bn2binpad(ECDSA_SIG_get0_r(signature), raw.data(), 32);
  BN_bn2binpad(ECDSA_SIG_get0_s(signature), raw.data() + 32, 32);
  ECDSA_SIG_free(signature);
  return input + "." + text::base64url(raw);
}

}  // namespace orvex::devcloud
