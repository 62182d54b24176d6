#pragma once
// What the Secret Service backend's files share: owning wrappers for GLib objects, the
// deadline timer and the calls every keychain operation starts with. Included by the
// backend only (secret_service*.cpp); no other header names a GLib or libsecret type.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "secrets/keychain_client.hpp"

namespace orvex::secrets::backend {

inline constexpr guint k_deadline_seconds = 5;
// The default collection, by its alias: it works for properties, items and Unlock alike.
inline constexpr const char* k_default_collection = "/org/freedesktop/secrets/aliases/default";
extern const std::string k_timeout_text;  // "keychain did not answer within 5 s"
inline const std::string k_locked_text{k_keychain_locked};

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
template <typename T>
struct ObjectUnref {
  void operator()(T* o) const { g_object_unref(o); }
};
struct StrvFree {
  void operator()(gchar** v) const { g_strfreev(v); }
};
using StrvPtr = std::unique_ptr<gchar*, StrvFree>;
struct HashUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using HashPtr = std::unique_ptr<GHashTable, HashUnref>;
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref<SecretService>>;

// A GLib main loop on its own thread: it fires deadlines, and it is where the backend
// listens for the service's signals.
class DeadlineTimer {
 public:
  DeadlineTimer();
  ~DeadlineTimer();
  DeadlineTimer(const DeadlineTimer&) = delete;
  DeadlineTimer& operator=(const DeadlineTimer&) = delete;

  // Cancels `cancellable` when `seconds` have passed, unless disarmed before.
  GSource* arm(GCancellable* cancellable, guint seconds);
  static void disarm(GSource* source);
  // Runs `work` on the loop's thread and waits for it (never call it from that thread).
  void run_on_loop(const std::function<void()>& work);

 private:
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
};

// One bounded keychain call: a fresh cancellable under a running deadline.
class Deadline {
 public:
  explicit Deadline(DeadlineTimer& timer, guint seconds = k_deadline_seconds)
      : cancellable_(g_cancellable_new()), source_(timer.arm(cancellable_.get(), seconds)) {}
  ~Deadline() { DeadlineTimer::disarm(source_); }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  GCancellable* cancellable() const { return cancellable_.get(); }

 private:
  std::unique_ptr<GCancellable, ObjectUnref<GCancellable>> cancellable_;
  GSource* source_;
};

// The text of a failed call. Cancellation only ever comes from the deadline.
std::string error_text(const GError* error);

// Whether the error says "there is no such object" (no default collection at all).
bool is_missing_object(const GError* error);

// The process's shared connection to the service, with an open session.
std::expected<ServicePtr, std::string> connect(GCancellable* cancellable);

// Whether the default collection is locked; false when there is none.
std::expected<bool, std::string> default_collection_locked(SecretService* service, const Deadline& deadline);

}  // namespace orvex::secrets::backend
