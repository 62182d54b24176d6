#include "secrets/secret_service_unlock.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <optional>

namespace orvex::secrets::backend {
namespace {

const std::string k_dismissed_text = k_locked_text + ": the unlock prompt was dismissed";
const std::string k_shut_down_text = k_locked_text + ": the app shut down before the unlock prompt was answered";

}  // namespace

// The prompt this process has open: its path, how it ended (once the service said so) and
// the subscription to its Completed signal, which runs on the timer's loop.
struct ServiceUnlock::Prompt {
  std::mutex mutex;
  std::condition_variable_any ended;
  std::string path;                // empty: no prompt open
  std::optional<bool> dismissed;   // set by Completed
  GDBusConnection* connection = nullptr;
  guint subscription = 0;

  // On the timer's loop, or with the loop stopped.
  void unsubscribe() {
    if (subscription) g_dbus_connection_signal_unsubscribe(connection, subscription);
    subscription = 0;
    if (connection) g_object_unref(connection);
    connection = nullptr;
  }

  static void on_completed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* parameters, gpointer data) {
    auto& self = **static_cast<std::shared_ptr<Prompt>*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bv)"))) return;
    gboolean dismissed = FALSE;
    GVariant* result = nullptr;
    g_variant_get(parameters, "(bv)", &dismissed, &result);
    g_variant_unref(result);
    {
      std::lock_guard lock(self.mutex);
      self.dismissed = dismissed != FALSE;
      self.unsubscribe();
    }
    self.ended.notify_all();
  }
};

ServiceUnlock::ServiceUnlock(DeadlineTimer& timer, std::chrono::seconds bound)
    : timer_(timer), bound_(bound),
      no_answer_text_(fmt::format("{}: the unlock prompt got no answer within {} s", k_locked_text, bound.count())),
      prompt_(std::make_shared<Prompt>()) {}

ServiceUnlock::~ServiceUnlock() {
  timer_.run_on_loop([&] {
    std::lock_guard lock(prompt_->mutex);
    prompt_->unsubscribe();
  });
}

// Asks the service to unlock the default collection and puts its prompt up, listening for
// its end. True when there was nothing to prompt for (the collection is unlocked).
std::expected<bool, std::string> ServiceUnlock::open_prompt() {
  Deadline deadline(timer_);
  auto service = connect(deadline.cancellable());
  if (!service) return std::unexpected(service.error());
  GDBusProxy* proxy = G_DBUS_PROXY(service->get());
  GDBusConnection* connection = g_dbus_proxy_get_connection(proxy);
  const gchar* name = g_dbus_proxy_get_name(proxy);

  // Prompts belong to the connection that asked: Unlock, Prompt and the signal all use it.
  GError* raw_error = nullptr;
  const gchar* paths[] = {k_default_collection, nullptr};
  VariantPtr reply(g_dbus_connection_call_sync(connection, name, "/org/freedesktop/secrets",
                                               "org.freedesktop.Secret.Service", "Unlock",
                                               g_variant_new("(^ao)", paths), G_VARIANT_TYPE("(aoo)"),
                                               G_DBUS_CALL_FLAGS_NONE, -1, deadline.cancellable(), &raw_error));
  ErrorPtr error(raw_error);
  if (error) return std::unexpected(error_text(error.get()));
  const gchar* prompt_path = nullptr;
  g_variant_get(reply.get(), "(@ao&o)", nullptr, &prompt_path);
  if (std::string_view(prompt_path) == "/") return true;

  const std::string path = prompt_path;
  timer_.run_on_loop([&] {
    std::lock_guard lock(prompt_->mutex);
    prompt_->path = path;
    prompt_->dismissed.reset();
    prompt_->connection = G_DBUS_CONNECTION(g_object_ref(connection));
    prompt_->subscription = g_dbus_connection_signal_subscribe(
        connection, name, "org.freedesktop.Secret.Prompt",
        "Completed", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Prompt::on_completed,
        new std::shared_ptr<Prompt>(prompt_), [](gpointer data) { delete static_cast<std::shared_ptr<Prompt>*>(data); });
  });
  VariantPtr shown(g_dbus_connection_call_sync(connection, name, path.c_str(), "org.freedesktop.Secret.Prompt",
                                               "Prompt", g_variant_new("(s)", ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                               -1, deadline.cancellable(), &raw_error));
  error.reset(raw_error);
  if (error) {
    forget_prompt();
    return std::unexpected(error_text(error.get()));
  }
  return false;
}

void ServiceUnlock::forget_prompt() {
  timer_.run_on_loop([&] {
    std::lock_guard lock(prompt_->mutex);
    prompt_->unsubscribe();
    prompt_->path.clear();
    prompt_->dismissed.reset();
  });
}

// Whether a prompt left up earlier is still there (the service may have restarted since).
bool ServiceUnlock::still_up(const std::string& path) {
  Deadline deadline(timer_);
  auto service = connect(deadline.cancellable());
  if (!service) return false;
  GDBusProxy* proxy = G_DBUS_PROXY(service->get());
  GError* raw_error = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy),
                                               path.c_str(), "org.freedesktop.DBus.Introspectable", "Introspect",
                                               nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1,
                                               deadline.cancellable(), &raw_error));
  ErrorPtr error(raw_error);
  if (error) return false;
  const gchar* xml = nullptr;
  g_variant_get(reply.get(), "(&s)", &xml);
  return std::string_view(xml).find("org.freedesktop.Secret.Prompt") != std::string_view::npos;
}

std::expected<void, std::string> ServiceUnlock::unlock(std::stop_token stop) {
  const auto until = std::chrono::steady_clock::now() + bound_;
  std::unique_lock lock(prompt_->mutex);
  // A prompt left up by an earlier unlock is still the one the user sees: wait on it.
  const std::string left_up = prompt_->dismissed ? std::string() : prompt_->path;
  lock.unlock();
  if (left_up.empty() || !still_up(left_up)) {
    forget_prompt();
    auto unlocked = open_prompt();
    if (!unlocked) return std::unexpected(unlocked.error());
    if (*unlocked) return {};
  }
  lock.lock();
  if (!prompt_->ended.wait_until(lock, stop, until, [&] { return prompt_->dismissed.has_value(); })) {
    return std::unexpected(stop.stop_requested() ? k_shut_down_text : no_answer_text_);
  }
  const bool dismissed = *prompt_->dismissed;
  prompt_->path.clear();
  prompt_->dismissed.reset();
  lock.unlock();
  if (dismissed) return std::unexpected(k_dismissed_text);

  // Completed without dismissal: the collection should be unlocked; check, not trust.
  Deadline deadline(timer_);
  auto service = connect(deadline.cancellable());
  if (!service) return std::unexpected(service.error());
  auto locked = default_collection_locked(service->get(), deadline);
  if (!locked) return std::unexpected(locked.error());
  if (*locked) return std::unexpected(k_dismissed_text);
  return {};
}

}  // namespace orvex::secrets::backend
