// A stand-in for the desktop's notification service: owns org.freedesktop.Notifications on
// the session bus and prints one line for every notification it is sent,
//   notify {"id":N,"app_name":…,"replaces_id":…,"app_icon":…,"summary":…,"body":…,"actions":[…],"hints":[…]}
// (hints: the names only). A line on its standard input plays the user or the desktop:
//   invoke <id> <action>   emits ActionInvoked (a click on the notification is "default")
//   close <id>             emits NotificationClosed, as when the user dismisses it
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr const char* k_name = "org.freedesktop.Notifications";
constexpr const char* k_path = "/org/freedesktop/Notifications";
// GDBus checks incoming calls against this description, so on_method can unpack the arguments
// without testing their types. A changed signature here needs the same change in the format
// strings below.
constexpr const char* k_introspection = R"XML(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg name="app_name" type="s" direction="in"/><arg name="replaces_id" type="u" direction="in"/>
      <arg name="app_icon" type="s" direction="in"/><arg name="summary" type="s" direction="in"/>
      <arg name="body" type="s" direction="in"/><arg name="actions" type="as" direction="in"/>
      <arg name="hints" type="a{sv}" direction="in"/><arg name="expire_timeout" type="i" direction="in"/>
      <arg name="id" type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg name="id" type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg name="capabilities" type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg name="name" type="s" direction="out"/><arg name="vendor" type="s" direction="out"/>
      <arg name="version" type="s" direction="out"/><arg name="spec_version" type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg name="id" type="u"/><arg name="action_key" type="s"/></signal>
    <signal name="NotificationClosed"><arg name="id" type="u"/><arg name="reason" type="u"/></signal>
  </interface>
</node>)XML";

// Parsed in main before the name is requested, because on_bus takes the interface from it.
GDBusNodeInfo* node = nullptr;
GDBusConnection* bus = nullptr;
// Raised before use, so the first notification gets 1; 0 is kept free, as in replaces_id it means
// that nothing is replaced.
guint32 last_id = 0;

std::string json_string(const char* text) {
  std::string out = "\"";
  for (const char* c = text; *c; ++c) {
    // Where char is signed, bytes above 0x7f would be negative and fall under the control
    // character test without this cast.
    const auto byte = static_cast<unsigned char>(*c);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += *c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += *c;
    }
  }
  return out + "\"";
}

// The strings fetched with & are borrowed from parameters and must not be freed or outlive it; the
// two iterators belong to this function and are freed at the end.
std::string notify_line(guint32 id, GVariant* parameters) {
  const gchar *app_name, *app_icon, *summary, *body;
  guint32 replaces_id = 0;
  GVariantIter* actions = nullptr;
  GVariantIter* hints = nullptr;
  gint32 timeout = 0;
  g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app_name, &replaces_id, &app_icon, &summary, &body, &actions,
                &hints, &timeout);
  std::string line = "notify {\"id\":" + std::to_string(id) + ",\"app_name\":" + json_string(app_name) +
                     ",\"replaces_id\":" + std::to_string(replaces_id) + ",\"app_icon\":" + json_string(app_icon) +
                     ",\"summary\":" + json_string(summary) + ",\"body\":" + json_string(body) + ",\"actions\":[";
  const gchar* action = nullptr;
  for (bool first = true; g_variant_iter_loop(actions, "&s", &action); first = false) {
    line += (first ? "" : ",") + json_string(action);
  }
  line += "],\"hints\":[";
  const gchar* hint = nullptr;
  GVariant* value = nullptr;
  // The loop call releases the previous value each time it is called again, so leaving the loop
  // early would leak the value in hand.
  for (bool first = true; g_variant_iter_loop(hints, "{&sv}", &hint, &value); first = false) {
    line += (first ? "" : ",") + json_string(hint);
  }
  g_variant_iter_free(actions);
  g_variant_iter_free(hints);
  return line + "]}";
}

void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
               GDBusMethodInvocation* invocation, gpointer) {
  if (g_str_equal(method, "Notify")) {
    guint32 replaces_id = 0;
    g_variant_get_child(parameters, 1, "u", &replaces_id);
    // A replacement keeps its number: a new notification gets 1, one that replaces 1 is 1 again,
    // and the next new one is 2.
    const guint32 id = replaces_id != 0 ? replaces_id : ++last_id;
    std::printf("%s\n", notify_line(id, parameters).c_str());
    // Output to a pipe is buffered in blocks, so without the flush a waiting test would not see
    // the line.
    std::fflush(stdout);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  } else if (g_str_equal(method, "GetCapabilities")) {
    const gchar* capabilities[] = {"body", "actions", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
  } else if (g_str_equal(method, "GetServerInformation")) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "stand-in", "tests", "1", "1.2"));
  } else {
    // CloseNotification ends up here: it gets an empty reply and no NotificationClosed signal,
    // which is sent only for a close command on the input.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

// Broadcasts to all listeners and takes over the floating parameters, so callers free nothing. The
// flush blocks until the signal is written out, so it has left before on_input prints its "done"
// line.
void emit(const char* signal, GVariant* parameters) {
  g_dbus_connection_emit_signal(bus, nullptr, k_path, k_name, signal, parameters, nullptr);
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

// One command a line from the test.
gboolean on_input(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* line = nullptr;
  // End of input ends the process with status 0, so a test can stop it by closing the pipe.
  if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) std::exit(0);
  char action[64] = "";
  unsigned id = 0;
  // The width of 63 leaves room for the terminating zero. "invoke 3 default" gives id 3 and action
  // "default"; an action key ends at the first blank. The id is not compared with those handed
  // out.
  if (std::sscanf(line, "invoke %u %63s", &id, action) == 2) {
    emit("ActionInvoked", g_variant_new("(us)", id, action));
  } else if (std::sscanf(line, "close %u", &id) == 1) {
    emit("NotificationClosed", g_variant_new("(uu)", id, 2u));
  }
  // The line still has its own newline, so none is added. Lines that match neither command are
  // echoed as done too.
  std::printf("done %s", line);
  std::fflush(stdout);
  g_free(line);
  return G_SOURCE_CONTINUE;
}

// Runs once the connection is there but before the name is asked for, so the object already
// answers when clients see the name.
void on_bus(GDBusConnection* connection, const gchar*, gpointer) {
  static const GDBusInterfaceVTable vtable{on_method, nullptr, nullptr, {}};
  bus = connection;
  g_dbus_connection_register_object(connection, k_path, node->interfaces[0], &vtable, nullptr, nullptr, nullptr);
}

// Tells the test that calls to the name will now arrive here.
void on_name(GDBusConnection*, const gchar*, gpointer) {
  std::printf("ready\n");
  std::fflush(stdout);
}

// Called when the name is taken or lost, and also when there is no session bus to connect to.
void on_lost(GDBusConnection*, const gchar*, gpointer) {
  std::fprintf(stderr, "could not own %s\n", k_name);
  std::exit(1);
}

}  // namespace

int main() {
  node = g_dbus_node_info_new_for_xml(k_introspection, nullptr);
  g_bus_own_name(G_BUS_TYPE_SESSION, k_name, G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name, on_lost, nullptr, nullptr);
  GIOChannel* input = g_io_channel_unix_new(0);
  // Watching for hang-up as well means a closed input wakes on_input, which then exits.
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // Nothing quits this loop; the process ends through the exits in on_input and on_lost.
  g_main_loop_run(loop);
}
