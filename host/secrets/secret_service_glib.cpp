/*
 * Bounds blocking keychain calls in time and turns their failures into texts. A timer thread runs
 * its own GLib main loop, where an armed timeout cancels the GCancellable that the blocking call
 * was given. The call then fails as cancelled, which error_text reports as the timeout.
 */
#include "secrets/secret_service_glib.hpp"

#include <fmt/format.h>

#include <array>
#include <future>
#include <string_view>

namespace orvex::secrets::backend {

const std::string k_timeout_text = fmt::format("keychain did not answer within {} s", k_deadline_seconds);

DeadlineTimer::DeadlineTimer()
    : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)), thread_([this] {
        // As the thread's default context, it also receives the callbacks of asynchronous GLib
        // work started from this loop.
        g_main_context_push_thread_default(context_);
        g_main_loop_run(loop_);
        g_main_context_pop_thread_default(context_);
      }) {}

DeadlineTimer::~DeadlineTimer() {
  // Quit from inside the loop so a quit that lands before the loop starts is not lost.
  GSource* quit = g_idle_source_new();
  g_source_set_callback(
      quit, [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; }, loop_,
      nullptr);
  g_source_attach(quit, context_);
  g_source_unref(quit);
  // The thread uses the loop and the context until it returns, so the join must come before both
  // unrefs.
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

// The source holds its own reference to the cancellable until it is destroyed. The caller owns the
// returned source and must give it back through disarm, whether or not it has fired.
GSource* DeadlineTimer::arm(GCancellable* cancellable, guint seconds) {
  GSource* source = g_timeout_source_new_seconds(seconds);
  g_source_set_callback(
      source, [](gpointer c) { g_cancellable_cancel(static_cast<GCancellable*>(c)); return G_SOURCE_REMOVE; },
      g_object_ref(cancellable), g_object_unref);
  g_source_attach(source, context_);
  return source;
}

void DeadlineTimer::disarm(GSource* source) {
  g_source_destroy(source);
  g_source_unref(source);
}

// Blocks until the loop thread has run the work, which is why the call record can live on this
// stack. Calling it from the loop thread would deadlock, as the wait would hold up the loop that
// has to run the source.
void DeadlineTimer::run_on_loop(const std::function<void()>& work) {
  struct Call {
    const std::function<void()>* work;
    std::promise<void> done;
  } call{&work, {}};
  GSource* source = g_idle_source_new();
  g_source_set_callback(
      source,
      [](gpointer data) {
        auto* c = static_cast<Call*>(data);
        (*c->work)();
        c->done.set_value();
        return G_SOURCE_REMOVE;
      },
      &call, nullptr);
  g_source_attach(source, context_);
  g_source_unref(source);
  call.done.get_future().wait();
}

std::string error_text(const GError* error) {
  // Reached when a call yields neither a result nor an error, as connect can pass null here.
  if (!error) return "keychain call failed";
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return k_timeout_text;
  if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) return k_locked_text;
  return error->message;
}

bool is_missing_object(const GError* error) {
  // Local failures, such as a cancelled call, carry no remote error name and so never count as a
  // missing object.
  if (!g_dbus_error_is_remote_error(error)) return false;
  gchar* name = g_dbus_error_get_remote_error(error);
  constexpr std::array<std::string_view, 5> missing = {
      "org.freedesktop.Secret.Error.NoSuchObject", "org.freedesktop.DBus.Error.UnknownObject",
      "org.freedesktop.DBus.Error.UnknownMethod", "org.freedesktop.DBus.Error.UnknownInterface",
      "org.freedesktop.DBus.Error.UnknownProperty"};
  bool result = false;
  for (std::string_view m : missing) result = result || m == name;
  g_free(name);
  return result;
}

std::expected<ServicePtr, std::string> connect(GCancellable* cancellable) {
  GError* raw_error = nullptr;
  ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &raw_error));
  ErrorPtr error(raw_error);
  if (error || !service) return std::unexpected(error_text(error.get()));
  return service;
}

std::expected<bool, std::string> default_collection_locked(SecretService* service, const Deadline& deadline) {
  GDBusProxy* proxy = G_DBUS_PROXY(service);
  GError* raw_error = nullptr;
  // The -1 keeps D-Bus's default timeout, so the deadline's cancellable is what ends a hung call
  // sooner.
  VariantPtr reply(g_dbus_connection_call_sync(
      g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), k_default_collection,
      "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, deadline.cancellable(), &raw_error));
  ErrorPtr error(raw_error);
  if (error) {
    // A default collection that does not exist cannot be locked, so a lookup that found nothing
    // may report the item as missing.
    if (is_missing_object(error.get())) return false;
    return std::unexpected(error_text(error.get()));
  }
  GVariant* boxed = nullptr;
  g_variant_get(reply.get(), "(v)", &boxed);
  VariantPtr locked(boxed);
  // The reply type only promises some variant, so the boxed type is checked before it is read as a
  // boolean.
  if (!g_variant_is_of_type(locked.get(), G_VARIANT_TYPE_BOOLEAN))
    return std::unexpected("keychain answered an unexpected lock state");
  return g_variant_get_boolean(locked.get()) != FALSE;
}

}  // namespace orvex::secrets::backend
