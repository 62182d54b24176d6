/*
 * Publishes a tray icon and its menu on the D-Bus session bus and tracks whether a tray displays
 * it. create() builds the item and start() exports the object and menu before claiming a bus name
 * and watching for the watcher. From then on GLib callbacks drive it: the watcher's arrival
 * triggers registration, a successful reply triggers a query for a host, and that answer reaches
 * set_shown(), which reports changes to the owner. The callbacks carry a raw item pointer and run
 * on the main context that was thread-default during start(), so that loop must be iterating.
 */
#include "shell/gtk/status_notifier.hpp"

#include <gio/gio.h>
#include <libdbusmenu-glib/server.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "log/logging.hpp"
#include "result.hpp"

namespace orvex::shell::gtk {
namespace {

constexpr const char* k_item_path = "/StatusNotifierItem";
// Used twice, by the menu server that exports here and by the Menu property that points hosts to
// it, so both must keep the same value.
constexpr const char* k_menu_path = "/StatusNotifierMenu";
constexpr const char* k_watcher_name = "org.kde.StatusNotifierWatcher";

// GDBus dispatches calls according to this description. A property added here also needs a branch
// in on_get_property() that returns exactly the declared type.
constexpr const char* k_introspection = R"XML(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)XML";

// Its address is handed to GLib as callback data, so an instance must stay at one place in memory
// until its destructor has withdrawn those callbacks.
class SniItem final : public StatusNotifier {
 public:
  SniItem(StatusIconSpec spec, GdkPixbuf* icon, std::function<void(bool)> on_shown_changed)
      : spec_(std::move(spec)), pixmap_(to_pixmap(icon)), on_shown_changed_(std::move(on_shown_changed)) {}

  bool shown() const override { return shown_; }

  // Also cleans up after a start() that stopped early, hence the checks on each id and pointer.
  // Cancelling comes first so that pending replies finish as cancelled and leave the item alone;
  // the connection is released last because unregistering the object still needs it.
  ~SniItem() override {
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
    if (watch_id_) g_bus_unwatch_name(watch_id_);
    if (owner_id_) g_bus_unown_name(owner_id_);
    if (registration_id_ && connection_) g_dbus_connection_unregister_object(connection_, registration_id_);
    if (menu_server_) g_object_unref(menu_server_);
    if (node_) g_dbus_node_info_unref(node_);
    if (pixmap_) g_variant_unref(pixmap_);
    if (connection_) g_object_unref(connection_);
  }

  // Order matters: the object and menu exist before the name is requested and the watcher is told
  // about them, so a host that reacts at once finds something to read. An error return leaves
  // partial state for the destructor to release.
  Result<void> start() {
    GError* error = nullptr;
    connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!connection_) {
      std::string text = error ? error->message : "no session bus";
      g_clear_error(&error);
      // Without a session bus there is no tray to show an icon in; the app runs on.
      log::get("shell")->info("status icon unavailable: {}", text);
      // Reports through the callback while create() is still running, before the caller holds the
      // item. Returning success afterwards gives the caller a usable item whose shown() is false.
      set_shown(false);
      return {};
    }
    node_ = g_dbus_node_info_new_for_xml(k_introspection, &error);
    if (!node_) return fail(error);

    // The setter slot is null because the interface declares its properties as read-only.
    static const GDBusInterfaceVTable vtable{&SniItem::on_method, &SniItem::on_get_property, nullptr, {}};
    registration_id_ = g_dbus_connection_register_object(connection_, k_item_path, node_->interfaces[0], &vtable, this,
                                                         nullptr, &error);
    if (!registration_id_) return fail(error);

    build_menu();

    static std::atomic<int> counter{0};
    // The process id separates processes and the counter separates items within one. The first
    // item of process 4242 gets "org.kde.StatusNotifierItem-4242-1", the next one ends in "-2".
    service_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    owner_id_ = g_bus_own_name_on_connection(connection_, service_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                             nullptr, nullptr, nullptr);
    // GLib calls one of the two handlers for the initial state too, so an absent watcher is
    // reported without waiting for a change. The watch stays active, so a watcher that restarts
    // gets the item registered again.
    watch_id_ =
        g_bus_watch_name_on_connection(connection_, k_watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       &SniItem::on_watcher_appeared, &SniItem::on_watcher_vanished, this, nullptr);
    return {};
  }

 private:
  // Takes over the GError and frees it after copying the message; a null error yields a generic
  // text.
  static Result<void> fail(GError* error) {
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    return std::unexpected("status icon: " + text);
  }

  // StatusNotifierItem pixmaps are ARGB32 in network byte order.
  static GVariant* to_pixmap(GdkPixbuf* icon) {
    // A null icon leaves the builder empty, which still gives a valid value of the declared type:
    // an array with no images.
    GVariantBuilder pixmaps;
    g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
    if (icon) {
      // Both branches yield a reference owned here, so the single unref below fits either. Passing
      // FALSE adds an opaque alpha channel without turning any colour transparent.
      GdkPixbuf* rgba =
          gdk_pixbuf_get_has_alpha(icon) ? GDK_PIXBUF(g_object_ref(icon)) : gdk_pixbuf_add_alpha(icon, FALSE, 0, 0, 0);
      const int width = gdk_pixbuf_get_width(rgba), height = gdk_pixbuf_get_height(rgba);
      const int stride = gdk_pixbuf_get_rowstride(rgba);
      const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
      std::vector<guchar> argb;
      argb.reserve(static_cast<size_t>(width) * height * 4);
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          // Rows may be padded, so the row offset uses the stride and not width * 4. With a stride
          // of 64, the pixel at x=2, y=1 starts at byte 64 + 8 = 72.
          const guchar* p = pixels + y * stride + x * 4;
          // Moves alpha from last to first: bytes 10, 20, 30, 255 become 255, 10, 20, 30. Writing
          // single bytes gives the same order on any host endianness.
          argb.insert(argb.end(), {p[3], p[0], p[1], p[2]});
        }
      }
      // Copies the bytes, so the vector may go out of scope afterwards.
      GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
      g_variant_builder_add(&pixmaps, "(ii@ay)", width, height, bytes);
      g_object_unref(rgba);
    }
    // The builder returns a floating reference; sinking it makes the item the owner until its
    // destructor unrefs it.
    return g_variant_ref_sink(g_variant_builder_end(&pixmaps));
  }

  void build_menu() {
    menu_server_ = dbusmenu_server_new(k_menu_path);
    DbusmenuMenuitem* root = dbusmenu_menuitem_new();
    for (const auto& item : spec_.menu) {
      DbusmenuMenuitem* entry = dbusmenu_menuitem_new();
      dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_LABEL, item.text.c_str());
      dbusmenu_menuitem_property_set_bool(entry, DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
      dbusmenu_menuitem_property_set_bool(entry, DBUSMENU_MENUITEM_PROP_VISIBLE, TRUE);
      // The entry keeps its own copy of the id, freed along with it, which on_menu_item() reads
      // back to tell which entry was chosen.
      g_object_set_data_full(G_OBJECT(entry), "orvex-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(entry, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(&SniItem::on_menu_item), this);
      dbusmenu_menuitem_child_append(root, entry);
      // The parent holds its own reference after the append, so the local one is dropped; the same
      // goes for the root once the server has it.
      g_object_unref(entry);
    }
    dbusmenu_server_set_root(menu_server_, root);
    g_object_unref(root);
  }

  static void on_menu_item(DbusmenuMenuitem* entry, guint, gpointer self) {
    auto* item = static_cast<SniItem*>(self);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(entry), "orvex-id"));
    if (id && item->spec_.on_menu) item->spec_.on_menu(id);
  }

  // Runs each time the watcher name gains an owner. The call is asynchronous with a 5000 ms
  // timeout and shares the item's cancellable, which lets the destructor abandon it.
  static void on_watcher_appeared(GDBusConnection* connection, const gchar*, const gchar*, gpointer self) {
    auto* item = static_cast<SniItem*>(self);
    g_dbus_connection_call(connection, k_watcher_name, "/StatusNotifierWatcher", k_watcher_name,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", item->service_name_.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 5000, item->cancellable_, &SniItem::on_registered, item);
  }

  // The cancellation check must stay ahead of any use of self, because a cancelled reply can be
  // delivered after the item has been destroyed. Successful registration alone doesn't count as
  // shown; the host query decides that.
  static void on_registered(GObject* source, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return g_clear_error(&error);  // item gone
    auto* item = static_cast<SniItem*>(self);
    if (!answer) {
      log::get("shell")->warn("status icon could not be registered: {}", error ? error->message : "unknown error");
      g_clear_error(&error);
      return item->set_shown(false);
    }
    g_variant_unref(answer);
    // A watcher without a host (a tray) shows nothing.
    g_dbus_connection_call(
        G_DBUS_CONNECTION(source), k_watcher_name, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", k_watcher_name, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, item->cancellable_, &SniItem::on_host_answer, item);
  }

  // An error or timeout leaves host false, so an unanswered query counts as not shown. As in
  // on_registered(), self is untouched until cancellation is ruled out.
  static void on_host_answer(GObject* source, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return g_clear_error(&error);
    g_clear_error(&error);
    bool host = false;
    if (answer) {
      GVariant* value = nullptr;
      g_variant_get(answer, "(v)", &value);
      // The reply is only guaranteed to hold a variant of some type, so the type is checked before
      // reading it as a boolean.
      host = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
      if (value) g_variant_unref(value);
      g_variant_unref(answer);
    }
    static_cast<SniItem*>(self)->set_shown(host);
  }

  // Notifies on the first call and after that only on a change. A first set_shown(false) matches
  // the initial shown_ yet is still reported because reported_ is false; a second one is silent.
  // The fields are updated before the callback, so shown() already agrees inside it.
  void set_shown(bool shown) {
    const bool changed = shown != shown_ || !reported_;
    shown_ = shown;
    reported_ = true;
    if (changed && on_shown_changed_) on_shown_changed_(shown);
  }

  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
    auto* item = static_cast<SniItem*>(self);
    item->set_shown(false);
    // Logged once per item, however often the watcher comes and goes.
    if (!item->told_absent_) {
      item->told_absent_ = true;
      log::get("shell")->info("no status notifier host on the session bus; the status icon is not shown");
    }
  }

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                        GDBusMethodInvocation* invocation, gpointer self) {
    auto* item = static_cast<SniItem*>(self);
    // Activate is the left click: it shows the window. The menu opens on the host's
    // right click through the Menu property; every other event is ignored.
    if (g_str_equal(method, "Activate") && item->spec_.on_activate) item->spec_.on_activate();
    // A null value is an empty reply, which suits methods without output arguments. Ignored
    // methods are answered too, so callers aren't left waiting for a timeout.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                   GError**, gpointer self) {
    auto* item = static_cast<SniItem*>(self);
    const std::string name = property;
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string("orvex");
    if (name == "Title") return g_variant_new_string(item->spec_.tooltip.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName") return g_variant_new_string("");
    // GDBus drops one reference from a non-floating value it is given, so an extra one is added
    // here to keep pixmap_ alive for later reads.
    if (name == "IconPixmap") return g_variant_ref(item->pixmap_);
    if (name == "ToolTip") {
      // The tooltip text goes in the third field, the title. The empty image array needs its
      // element type spelled out, as there are no children to infer it from.
      return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                           item->spec_.tooltip.c_str(), "");
    }
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(k_menu_path);
    return nullptr;
  }

  StatusIconSpec spec_;
  GVariant* pixmap_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  DbusmenuServer* menu_server_ = nullptr;
  // Zero means not obtained, which is how the destructor knows what to undo.
  guint registration_id_ = 0, owner_id_ = 0, watch_id_ = 0;
  // Must be set before the watch starts, since on_watcher_appeared() sends it to the watcher.
  std::string service_name_;
  bool told_absent_ = false;
  std::function<void(bool)> on_shown_changed_;
  // Created with the item and not in start(), so the destructor can cancel it without a null
  // check.
  GCancellable* cancellable_ = g_cancellable_new();
  bool shown_ = false;
  bool reported_ = false;
};

}  // namespace

Result<std::unique_ptr<StatusNotifier>> StatusNotifier::create(StatusIconSpec spec, GdkPixbuf* icon,
                                                               std::function<void(bool shown)> on_shown_changed) {
  auto item = std::make_unique<SniItem>(std::move(spec), icon, std::move(on_shown_changed));
  // On failure the item is destroyed on return, which releases whatever start() had already
  // acquired.
  if (auto started = item->start(); !started) return std::unexpected(started.error());
  return item;
}

}  // namespace orvex::shell::gtk
