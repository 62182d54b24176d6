/*
 * Shows a notification with an asynchronous D-Bus call and later reports a click on it. show
 * connects on first use and sends Notify; on_notified stores the id from the reply together with
 * the click callback, and on_signal matches incoming signals against that id. The subscription and
 * the pending call hold only weak references to the state, so either may fire after the owner is
 * gone.
 */
#include "shell/gtk/desktop_notifications.hpp"

#include <gio/gio.h>
#include <spdlog/spdlog.h>

#include <string>
#include <utility>

#include "log/logging.hpp"
#include "orvex/deployment.hpp"
#include "result.hpp"

namespace orvex::shell::gtk {
namespace {

constexpr const char* k_service = "org.freedesktop.Notifications";
constexpr const char* k_path = "/org/freedesktop/Notifications";
constexpr int k_call_timeout_ms = 5'000;
// Callers get this fixed text on failure, while the underlying error goes to the log.
constexpr const char* k_unavailable = "no desktop notification service answered";

using Weak = std::weak_ptr<DesktopNotifications::State>;

}  // namespace

// Must be owned by a shared_ptr before connect runs: otherwise weak_from_this gives an empty
// pointer and on_signal ignores every signal.
struct DesktopNotifications::State : std::enable_shared_from_this<State> {
  GDBusConnection* connection = nullptr;
  guint subscription = 0;
  guint32 current_id = 0;  // the service's id of the notification on screen; 0: none
  std::function<void()> on_activate;

  ~State() {
    // Unsubscribing needs the connection, so it comes before the reference is dropped.
    if (subscription) g_dbus_connection_signal_unsubscribe(connection, subscription);
    if (connection) g_object_unref(connection);
  }

  // The service's signals name a notification by its id; only the current one counts.
  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                        GVariant* parameters, gpointer data) {
    // The locked pointer keeps the state alive to the end of this function, even if the callback
    // destroys the owner.
    auto state = static_cast<Weak*>(data)->lock();
    if (!state || state->current_id == 0) return;
    guint32 id = 0;
    if (g_str_equal(signal, "ActionInvoked") && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
      const gchar* action = nullptr;
      // The "&" borrows the string from `parameters`, so `action` is not freed. The type check
      // above must come first, because g_variant_get requires a matching format.
      g_variant_get(parameters, "(u&s)", &id, &action);
      if (id == state->current_id && g_str_equal(action, "default") && state->on_activate) {
        auto activate = state->on_activate;  // it may replace the notification while it runs
        activate();
      }
    } else if (g_str_equal(signal, "NotificationClosed") && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
      guint32 reason = 0;
      g_variant_get(parameters, "(uu)", &id, &reason);
      // A late close signal for a replaced notification carries the old id and must not clear the
      // new one's callback.
      if (id == state->current_id) {
        state->current_id = 0;
        state->on_activate = nullptr;
      }
    }
  }

  // The session bus, once; its signals are heard from then on.
  Result<void> connect() {
    // A failed attempt leaves this null, so the next show tries again.
    if (connection) return {};
    GError* error = nullptr;
    connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!connection) {
      log::get("shell")->warn("no session bus for notifications: {}", error ? error->message : "unknown error");
      g_clear_error(&error);
      return std::unexpected(k_unavailable);
    }
    // No signal name is given in the filter, which is why on_signal compares names itself. GLib
    // owns the heap-allocated weak pointer and frees it through the last argument once the
    // subscription ends.
    subscription = g_dbus_connection_signal_subscribe(
        connection, k_service, k_service, nullptr, k_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &State::on_signal,
        new Weak(weak_from_this()), +[](gpointer data) { delete static_cast<Weak*>(data); });
    return {};
  }
};

namespace {

struct PendingNotify {
  Weak state;
  std::function<void()> on_activate;
  std::function<void(Result<void>)> done;
};

void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back ownership of what show allocated, so it is freed on both the failure and the
  // success path.
  std::unique_ptr<PendingNotify> pending(static_cast<PendingNotify*>(data));
  GError* error = nullptr;
  // Also fails when the call times out or the reply is not "(u)"; the previous id and callback
  // then stay as they were.
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    log::get("shell")->warn("the notification was not shown: {}", error ? error->message : "unknown error");
    g_clear_error(&error);
    pending->done(std::unexpected(k_unavailable));
    return;
  }
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  // With the owner gone nothing is stored, but `done` below still runs.
  if (auto state = pending->state.lock()) {
    state->current_id = id;
    state->on_activate = std::move(pending->on_activate);
  }
  pending->done({});
}

}  // namespace

DesktopNotifications::DesktopNotifications() : state_(std::make_shared<State>()) {}
DesktopNotifications::~DesktopNotifications() = default;

void DesktopNotifications::show(NotificationSpec spec, std::function<void(Result<void>)> done) {
  // Here `done` runs before show returns; after a successful connect it runs later, from
  // on_notified.
  if (auto connected = state_->connect(); !connected) {
    done(std::unexpected(connected.error()));
    return;
  }
  const std::string app_id(deployment::app_id);
  const std::string app_name(deployment::product_name);
  // "default" is the action a click on the notification's body invokes.
  const gchar* actions[] = {"default", "Open", nullptr};
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(app_id.c_str()));
  // The second value names the notification to replace: 0 asks for a new one, 7 would replace
  // number 7. The final -1 leaves the display time to the service. g_variant_new consumes the
  // builder and the call takes the floating result, so neither is released here.
  GVariant* parameters = g_variant_new("(susss^asa{sv}i)", app_name.c_str(), state_->current_id, app_id.c_str(),
                                       spec.summary.c_str(), spec.body.c_str(), actions, &hints, -1);
  g_dbus_connection_call(state_->connection, k_service, k_path, k_service, "Notify", parameters, G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, k_call_timeout_ms, nullptr, &on_notified,
                         new PendingNotify{state_, std::move(spec.on_activate), std::move(done)});
}

}  // namespace orvex::shell::gtk
