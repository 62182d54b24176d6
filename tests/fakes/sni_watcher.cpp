// A stand-in for the desktop's status notifier watcher (the tray side of the
// StatusNotifierItem protocol): owns org.kde.StatusNotifierWatcher on the session bus and
// prints "registered <service>" for every item that registers, then keeps serving.
#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace {

// GDBus checks incoming calls against this XML before on_method runs, so a call with an undeclared
// name or other argument types is refused without reaching it.
constexpr const char* k_introspection = R"XML(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)XML";

GDBusNodeInfo* node = nullptr;
GPtrArray* items = nullptr;

// Handles both declared methods. An item registration is recorded, printed and announced by
// signal. A host registration changes nothing and just gets the empty reply.
void on_method(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*, const gchar* method,
               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  if (g_str_equal(method, "RegisterStatusNotifierItem")) {
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    // An item may pass an object path instead of a bus name, and the path alone doesn't say who
    // owns it. The sender's unique name goes in front: sender ":1.42" with "/Item" gives
    // ":1.42/Item".
    std::string name = service && service[0] == '/' ? std::string(sender) + service : service;
    // The list only grows, so registering the same name twice leaves two entries.
    g_ptr_array_add(items, g_strdup(name.c_str()));
    std::printf("registered %s\n", name.c_str());
    std::fflush(stdout);
    g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", name.c_str()), nullptr);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                          gpointer) {
  if (g_str_equal(property, "RegisteredStatusNotifierItems")) {
    // The length is passed because a GPtrArray has no terminating null by default.
    return g_variant_new_strv(reinterpret_cast<const gchar* const*>(items->pdata), items->len);
  }
  // TRUE is a fixed answer, given even when no host has registered.
  if (g_str_equal(property, "IsStatusNotifierHostRegistered")) return g_variant_new_boolean(TRUE);
  if (g_str_equal(property, "ProtocolVersion")) return g_variant_new_int32(0);
  return nullptr;
}

// GDBus calls this before it requests the name, so the object is already in place when clients see
// the name appear. The null in the vtable is the property setter, as the interface has just
// readable properties.
void on_bus(GDBusConnection* connection, const gchar*, gpointer) {
  static const GDBusInterfaceVTable vtable{on_method, on_get_property, nullptr, {}};
  g_dbus_connection_register_object(connection, "/StatusNotifierWatcher", node->interfaces[0], &vtable, nullptr,
                                    nullptr, nullptr);
}

void on_name(GDBusConnection*, const gchar*, gpointer) {
  std::printf("ready\n");
  // Output to a pipe is block-buffered, so without the flush a waiting reader would not see the
  // line while the loop runs.
  std::fflush(stdout);
}

// GDBus also calls this when it can't connect to the bus, not just when another process holds the
// name.
void on_lost(GDBusConnection*, const gchar*, gpointer) {
  std::fprintf(stderr, "could not own org.kde.StatusNotifierWatcher\n");
  std::exit(1);
}

}  // namespace

int main() {
  items = g_ptr_array_new_with_free_func(g_free);
  // on_bus reads node and the handlers read items, so both are set before the name is requested.
  node = g_dbus_node_info_new_for_xml(k_introspection, nullptr);
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name,
                 on_lost, nullptr, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
}
