// The baseline the app is measured against: a bare GTK 3 + WebKitGTK window, 1200x820, that
// shows the same front-end files from its own URI scheme. The files are read into memory
// before the window exists, so every page request is answered from memory, as the app does.
//
//   bench_bare_window <web-dist dir> [title] [--bridge-floor <roundtrip.js> <calls>]
//
// It has no application object, no bridge, no status icon and no logging: only what any
// program showing this page in a WebKitGTK window needs.
//
// With --bridge-floor it also registers one script message handler with reply that answers
// every message at once with a fixed JSON text, times <calls> page calls to it with
// roundtrip.js's measureRoundTrip (the app's bridge is timed with the same code), prints the
// result as JSON on stdout and exits: the round trip WebKit itself costs, for comparison.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace {

constexpr const char* k_scheme = "bare";
constexpr const char* k_page = "bare://localhost/";

struct File {
  std::string body;
  std::string content_type;
};

// Request path ("/index.html", "/assets/x.js") to file.
std::map<std::string, File> g_files;

std::string content_type_for(const std::string& path) {
  static const std::pair<const char*, const char*> types[] = {
      {".html", "text/html"},    {".js", "text/javascript"}, {".css", "text/css"},     {".json", "application/json"},
      {".svg", "image/svg+xml"}, {".png", "image/png"},      {".woff2", "font/woff2"}, {".ico", "image/x-icon"},
  };
  for (const auto& [suffix, type] : types) {
    if (path.ends_with(suffix)) return type;
  }
  return "application/octet-stream";
}

bool load_files(const std::filesystem::path& root) {
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string path = "/";
    path += std::filesystem::relative(entry.path(), root).generic_string();
    g_files[path] = File{std::move(body), content_type_for(path)};
  }
  return !error && g_files.contains("/index.html");
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* requested = webkit_uri_scheme_request_get_path(request);
  std::string path = requested && *requested ? requested : "/";
  auto found = g_files.find(path);
  if (found == g_files.end()) found = g_files.find("/index.html");  // history routes show the page
  const File& file = found->second;
  // The bytes stay owned by g_files for the life of the program.
  GInputStream* stream = g_memory_input_stream_new_from_data(file.body.data(), file.body.size(), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(file.body.size()), file.content_type.c_str());
  g_object_unref(stream);
}

constexpr const char* k_floor_answer = R"({"ok":true,"value":{"version":"0.2.0","build":"1"}})";

gboolean on_floor_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), k_floor_answer);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

// In the webkit2gtk-4.1 API, "script-message-received" hands over a WebKitJavascriptResult
// (the JSCValue form is the newer API's); "script-message-with-reply-received" a JSCValue.
void on_floor_result(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::printf("%s\n", text ? text : "{}");
  std::fflush(stdout);
  g_free(text);
  gtk_main_quit();
}

// The page script of --bridge-floor: measureRoundTrip, then a call of it once the page has
// loaded and had half a second to settle.
std::string floor_script(const char* roundtrip_js, int calls) {
  std::ifstream in(roundtrip_js);
  std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (script.empty()) return script;
  script += R"(
(() => {
  const handlers = window.webkit.messageHandlers;
  const invoke = () =>
    handlers.floor.postMessage(JSON.stringify({ cmd: 'get_app_version', args: {} })).then((text) => JSON.parse(text));
  const start = () => setTimeout(() => {
    measureRoundTrip(invoke, )" +
            std::to_string(calls) + R"(, 100)
      .then((result) => handlers.floorResult.postMessage(JSON.stringify(result)),
            (error) => handlers.floorResult.postMessage(JSON.stringify({ error: String(error) })));
  }, 500);
  if (document.readyState === 'complete') start(); else window.addEventListener('load', start);
})();
)";
  return script;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <web-dist dir> [title]\n", argv[0]);
    return 2;
  }
  if (!load_files(argv[1])) {
    std::fprintf(stderr, "no index.html under %s\n", argv[1]);
    return 1;
  }
  const char* title = argc > 2 ? argv[2] : "Bare";
  const bool bridge_floor = argc > 5 && std::string(argv[3]) == "--bridge-floor";

  gtk_init(nullptr, nullptr);

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, k_scheme, on_scheme_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, k_scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, k_scheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (bridge_floor) {
    std::string script = floor_script(argv[4], std::atoi(argv[5]));
    if (script.empty()) {
      std::fprintf(stderr, "cannot read %s\n", argv[4]);
      return 1;
    }
    WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::floor", G_CALLBACK(on_floor_call), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "floorResult");
    g_signal_connect(content, "script-message-received::floorResult", G_CALLBACK(on_floor_result), nullptr);
    // A page that never reports ends the program rather than hanging the benchmark.
    g_timeout_add_seconds(
        120, +[](gpointer) -> gboolean { std::exit(1); }, nullptr);
  }
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 820);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  gtk_widget_show(GTK_WIDGET(view));
  webkit_web_view_load_uri(view, k_page);
  gtk_window_present(GTK_WINDOW(window));

  gtk_main();
  g_object_unref(context);
  return 0;
}
