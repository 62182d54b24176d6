/*
 * Gives the tests direct control of the session's Secret Service, apart from the store they
 * examine. The D-Bus helpers share one connection and go through a single call routine that turns
 * an error reply into an exception, while the raw-item helpers start secret-tool as a child
 * process and read its output and exit code. Two classes tie process state to a scope: one runs a
 * private bus daemon in a temporary directory, the other keeps the Secret Service process stopped.
 * Both undo their work in the destructor, so later tests find the session usable again.
 */
#include "session.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace orvex::secrets::testing {
namespace {

constexpr const char* k_service_name = "org.freedesktop.secrets";
constexpr const char* k_service_path = "/org/freedesktop/secrets";
constexpr const char* k_app_id = "com.quellion.orvex";
// scripts/with-session feeds the daemon an empty line: gnome-keyring makes no login
// collection from an empty input at all.
constexpr const char* k_session_password = "\n";

// The connection is made on first use and then shared. If the initialiser throws, the static stays
// unset and the next call tries again.
GDBusConnection* bus() {
  static GDBusConnection* connection = [] {
    GError* error = nullptr;
    GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!c) throw std::runtime_error(std::string("no session bus: ") + error->message);
    return c;
  }();
  return connection;
}

// One D-Bus call; throws with the error's text.
GVariant* call(const char* path, const char* interface, const char* method, GVariant* args,
               const char* dest = k_service_name) {
  GError* error = nullptr;
  // The ten-second limit turns a service that does not respond, such as one held by
  // FrozenSecretService, into an exception instead of a hang. The caller owns the returned reply
  // and must unref it.
  GVariant* reply = g_dbus_connection_call_sync(bus(), dest, path, interface, method, args, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, &error);
  if (!reply) {
    std::string text = error->message;
    g_error_free(error);
    throw std::runtime_error(std::string(method) + ": " + text);
  }
  return reply;
}

// ReadAlias answers "/" when no collection has the alias, which becomes an exception here. The
// path is copied into a string because "&o" only borrows it from the reply.
std::string default_collection_path() {
  GVariant* reply =
      call(k_service_path, "org.freedesktop.Secret.Service", "ReadAlias", g_variant_new("(s)", "default"));
  const gchar* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  std::string result = path;
  g_variant_unref(reply);
  if (result == "/") throw std::runtime_error("the session has no default collection");
  return result;
}

}  // namespace

bool secret_service_running() {
  // Without an address in the environment the answer is false at once, and no connection is tried.
  // NameHasOwner is answered by the bus itself, so asking does not start the service.
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return false;
  GVariant* reply = call("/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                         g_variant_new("(s)", k_service_name), "org.freedesktop.DBus");
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

void lock_default_collection() {
  const std::string path = default_collection_path();
  const gchar* paths[] = {path.c_str(), nullptr};
  g_variant_unref(call(k_service_path, "org.freedesktop.Secret.Service", "Lock", g_variant_new("(^ao)", paths)));
}

void unlock_default_collection() {
  // gnome-keyring's own unlock-with-password call, on a plain (unencrypted) session of the
  // same connection, with the password scripts/with-session gave the daemon.
  GVariant* opened = call(k_service_path, "org.freedesktop.Secret.Service", "OpenSession",
                          g_variant_new("(sv)", "plain", g_variant_new_string("")));
  GVariant* output = nullptr;
  const gchar* session = nullptr;
  // The "v" hands over a reference that needs its own unref, but "&o" points into the reply. So
  // `opened` has to live until the Close call below has used `session`.
  g_variant_get(opened, "(v&o)", &output, &session);
  GVariantBuilder empty_params, password;
  g_variant_builder_init(&empty_params, G_VARIANT_TYPE("ay"));
  g_variant_builder_init(&password, G_VARIANT_TYPE("ay"));
  // The password travels as a byte array: "\n" becomes one byte with the value 10.
  for (char c : std::string_view(k_session_password)) g_variant_builder_add(&password, "y", static_cast<guchar>(c));
  const std::string collection = default_collection_path();
  g_variant_unref(
      call(k_service_path, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
           g_variant_new("(o(oayays))", collection.c_str(), session, &empty_params, &password, "text/plain")));
  g_variant_unref(call(session, "org.freedesktop.Secret.Session", "Close", nullptr));
  g_variant_unref(output);
  g_variant_unref(opened);
}

bool default_collection_locked() {
  // The temporary path string lives until the end of this whole statement, so its c_str() stays
  // valid during the call.
  GVariant* reply = call(default_collection_path().c_str(), "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"));
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const bool locked = g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return locked;
}

pid_t secret_service_pid() {
  // The bus reports an error when nobody owns the name, so that case ends in an exception from the
  // call and not in a pid of 0.
  GVariant* reply = call("/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                         g_variant_new("(s)", k_service_name), "org.freedesktop.DBus");
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return static_cast<pid_t>(pid);
}

// Builds the child's environment, starts it with pipes on its standard streams, feeds it, drains
// it and then reaps it. A child that cannot be started throws; one that starts and fails is
// reported through exit_code.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input,
                          const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    // Splitting at the first '=' keeps later ones in the value: "X=a=b" gives the key X and the
    // value "a=b".
    const auto eq = entry.find('=');
    if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [key, value] : env) {
    if (value.empty()) merged.erase(key);
    else merged[key] = value;
  }
  std::vector<std::string> env_strings;
  for (const auto& [key, value] : merged) env_strings.push_back(key + "=" + value);
  // The pointers are taken only once the string vectors are complete, because growing a vector
  // moves its strings and would leave earlier pointers dangling.
  std::vector<char*> envp, args;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);

  int in[2], out[2];
  // Close-on-exec keeps the original pipe ends out of the child; the copies made by dup2 do not
  // carry the flag. If the child inherited in[1], it would hold its own input open and never see
  // the end of it.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  pid_t pid = -1;
  // posix_spawnp returns the error number itself, which is why strerror gets `spawned` and not
  // errno.
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  // The parent must drop its copy of the write end, or the read loop below would never reach end
  // of file.
  close(out[1]);
  if (spawned != 0) {
    close(in[1]);
    close(out[0]);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(spawned));
  }
  // A child that exits without reading its input would otherwise kill the test process with
  // SIGPIPE. The setting stays in force for the whole process.
  signal(SIGPIPE, SIG_IGN);
  if (!input.empty()) (void)!write(in[1], input.data(), input.size());
  // Closing the pipe is what tells the child that its input has ended, also when the input is
  // empty.
  close(in[1]);
  ProcessResult result;
  char buffer[4096];
  // Output is drained before waitpid, since a child blocked on a full pipe would never exit.
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) result.output.append(buffer, n);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by a signal is reported the way shells do it: signal 9 gives 128 + 9 = 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

void store_raw_item(const std::string& account, const std::string& text) {
  const auto r = run_process({"secret-tool", "store", "--label=x", "service", k_app_id, "account", account}, text);
  if (r.exit_code != 0) throw std::runtime_error("secret-tool store failed: " + r.output);
}

// Any nonzero exit of secret-tool counts as "no item". The output is returned untrimmed, so tests
// can compare it byte for byte.
std::optional<std::string> lookup_raw_item(const std::string& account) {
  const auto r = run_process({"secret-tool", "lookup", "service", k_app_id, "account", account});
  if (r.exit_code != 0) return std::nullopt;
  return r.output;
}

// Counts the output lines that start with "[/", the item headings with their object paths.
// "[/a/1]\nlabel = x\n[/a/2]\n" gives 2, and no output gives 0.
int count_raw_items(const std::string& account) {
  const auto r = run_process({"secret-tool", "search", "--all", "service", k_app_id, "account", account});
  int count = 0;
  std::size_t start = 0;
  while (start < r.output.size()) {
    std::size_t end = r.output.find('\n', start);
    if (end == std::string::npos) end = r.output.size();
    if (r.output.compare(start, 2, "[/") == 0) ++count;
    start = end + 1;
  }
  return count;
}

// Starts dbus-daemon with a configuration that names no service directories, so nothing can be
// activated on this bus. The constructor returns once the daemon has printed its address.
EmptyBus::EmptyBus() {
  char dir_template[] = "/tmp/orvex-empty-bus.XXXXXX";
  if (!mkdtemp(dir_template)) throw std::runtime_error("mkdtemp failed");
  dir_ = dir_template;
  const std::string config = dir_ + "/bus.conf";
  FILE* f = std::fopen(config.c_str(), "w");
  std::fprintf(f,
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:dir=%s</listen>\n"
               "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n",
               dir_.c_str());
  std::fclose(f);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::string config_arg = "--config-file=" + config;
  // With --nofork the spawned pid stays the daemon's own, which the destructor relies on. The
  // address has to be read back because unix:dir lets the daemon pick the socket name.
  const char* argv[] = {"dbus-daemon", config_arg.c_str(), "--nofork", "--print-address=1", nullptr};
  const int spawned = posix_spawnp(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) throw std::runtime_error("cannot start dbus-daemon");
  char buffer[1024];
  std::string line;
  // One read may bring only part of the line, so reading goes on until the newline. A daemon that
  // exits early closes the pipe and ends the loop too.
  for (ssize_t n; line.find('\n') == std::string::npos && (n = read(out[0], buffer, sizeof buffer)) > 0;)
    line.append(buffer, n);
  close(out[0]);
  address_ = line.substr(0, line.find('\n'));
  if (address_.empty()) throw std::runtime_error("dbus-daemon printed no address");
}

EmptyBus::~EmptyBus() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // Reaping the daemon leaves no zombie, and makes sure it is gone before its directory is
    // removed.
    waitpid(pid_, nullptr, 0);
  }
  std::string config = dir_ + "/bus.conf";
  unlink(config.c_str());
  run_process({"rm", "-rf", dir_});
}

FrozenSecretService::FrozenSecretService() : pid_(secret_service_pid()) {
  // The pid is checked first because kill with 0 or a negative pid signals whole groups of
  // processes.
  if (pid_ <= 0 || kill(pid_, SIGSTOP) != 0) throw std::runtime_error("cannot stop the Secret Service");
}

FrozenSecretService::~FrozenSecretService() { kill(pid_, SIGCONT); }

}  // namespace orvex::secrets::testing
