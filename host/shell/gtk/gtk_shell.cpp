// The GTK 3 + WebKitGTK backend of the shell: the application object (single instance),
// the main window and its web view, the "orvex" asset scheme, the page bridge, host-to-page
// delivery, automation for WebKitWebDriver, the status icon and desktop notifications.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>

#include "log/logging.hpp"
#include "orvex/deployment.hpp"
#include "result.hpp"
#include "shell/app_version.hpp"
#include "shell/assets.hpp"
#include "shell/channel_window.hpp"
#include "shell/delivery_script.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/gtk/desktop_notifications.hpp"
#include "shell/gtk/status_notifier.hpp"
#include "shell/main_thread.hpp"
#include "shell/shell.hpp"

namespace orvex::shell {
namespace {

constexpr const char* k_scheme = "orvex";
constexpr const char* k_app_url = "orvex://localhost/";
constexpr const char* k_bridge = "orvex";
constexpr const char* k_log_bridge = "orvexLog";
constexpr const char* k_ready_bridge = "orvexReady";

class GtkShell;
// The one live shell; work posted from other threads finds it here (or finds it gone).
GtkShell* g_live_shell = nullptr;
// Readable from any thread: senders stop waiting for a page that will never drain.
std::atomic<bool> g_shell_alive{false};
// Counts the main view's page loads. A channel belongs to the load that made it: messages
// for an earlier load are dropped, and their senders told so.
std::atomic<std::uint64_t> g_page_generation{0};

std::string string_from(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  g_clear_error(&error);
  return text;
}

// One pending answer to the page; the WebKit objects are touched on the UI thread only.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

class GtkShell final : public Shell {
 public:
  explicit GtkShell(const ShellOptions& options) : options_(options) {
    g_live_shell = this;
    g_shell_alive = true;
    app_ = gtk_application_new(std::string(deployment::app_id).c_str(), G_APPLICATION_DEFAULT_FLAGS);
    g_object_set(app_, "register-session", TRUE, nullptr);
    // We ship no GResources for GTK to pick up (menus, shortcuts window, icons). Without a
    // base path its start-up does not look for them, and does not load the icon theme to
    // add a resource path to it: about 25 ms before the window could appear.
    g_application_set_resource_base_path(G_APPLICATION(app_), nullptr);
  }

  ~GtkShell() override {
    g_live_shell = nullptr;
    g_shell_alive = false;
    status_.reset();
    notifications_.reset();
    if (context_) g_object_unref(context_);
    g_object_unref(app_);
  }

  int run(ShellEvents events) override {
    events_ = std::move(events);
    g_signal_connect(app_, "startup",
                     G_CALLBACK(+[](GApplication*, gpointer self) { static_cast<GtkShell*>(self)->on_startup(); }),
                     this);
    g_signal_connect(app_, "activate",
                     G_CALLBACK(+[](GApplication*, gpointer self) { static_cast<GtkShell*>(self)->on_activate(); }),
                     this);
    g_signal_connect(app_, "shutdown",
                     G_CALLBACK(+[](GApplication*, gpointer self) { static_cast<GtkShell*>(self)->fire_exit(); }),
                     this);
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
      g_unix_signal_add(signal_number, &GtkShell::on_unix_signal, this);
    }
    // "app.quit": the desktop's own Quit (the dock's or the overview's menu) ends the app, as
    // the status icon's Quit does.
    GSimpleAction* quit_action = g_simple_action_new("quit", nullptr);
    g_signal_connect(quit_action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer self) {
                       static_cast<GtkShell*>(self)->request_exit();
                     }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(quit_action));
    g_object_unref(quit_action);

    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
      // No session bus: run as a lone instance rather than not at all.
      log::get("shell")->warn("single-instance registration failed ({}); running unregistered",
                              string_from(error, "unknown error"));
      g_application_set_flags(G_APPLICATION(app_), G_APPLICATION_NON_UNIQUE);
    }
    // Our own options are parsed before this; GApplication sees only the program name.
    char program[] = "orvex";
    char* argv[] = {program, nullptr};
    int status = g_application_run(G_APPLICATION(app_), 1, argv);
    // Nothing drains the page's channels any more: senders waiting for room give up.
    g_shell_alive = false;
    return setup_failed_ ? 1 : status;
  }

  Result<void> create_main_window(const WindowSpec& spec) override {
    if (window_) return std::unexpected("the main window already exists");
    if (auto icon = ensure_default_icon(); !icon) return std::unexpected(icon.error());
    main_label_ = spec.label;

    context_ = webkit_web_context_new();
    if (options_.automation) {
      webkit_web_context_set_automation_allowed(context_, TRUE);
      g_signal_connect(context_, "automation-started", G_CALLBACK(&GtkShell::on_automation_started), this);
    }
    webkit_web_context_register_uri_scheme(context_, k_scheme, &GtkShell::on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, k_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, k_scheme);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string script(page_api_script);
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, k_bridge, nullptr);
    g_signal_connect(content, "script-message-with-reply-received::orvex", G_CALLBACK(&GtkShell::on_invoke), this);
    // The page API says when it is installed in a new page (deliveries wait for that) and when
    // the application has shown its first screen (the rest of the start-up waits for that).
    webkit_user_content_manager_register_script_message_handler_with_reply(content, k_ready_bridge, nullptr);
    g_signal_connect(content, "script-message-with-reply-received::orvexReady", G_CALLBACK(&GtkShell::on_page_ready),
                     this);
#ifndef NDEBUG
    // A debug build prints the page's uncaught errors on standard output. Never the log
    // file: they can carry what the page held (a key, a token), and the page could flood it.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, k_log_bridge, nullptr);
    g_signal_connect(content, "script-message-with-reply-received::orvexLog", G_CALLBACK(&GtkShell::on_page_log), this);
#endif

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content,
                                         "is-controlled-by-automation", options_.automation, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
#ifndef NDEBUG
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) {
                       return static_cast<GtkWidget*>(nullptr);  // the page opens no windows
                     }),
                     nullptr);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&GtkShell::on_web_process_terminated), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkShell::on_load_changed), this);

    window_ = gtk_application_window_new(app_);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, spec.title.c_str());
    gtk_window_set_default_size(window, spec.width, spec.height);
    GdkGeometry hints{};
    hints.min_width = spec.min_width;
    hints.min_height = spec.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer self) {
                       auto* shell = static_cast<GtkShell*>(self);
                       // Closing hides while a tray shows the status icon (its menu can quit).
                       // Without one, hiding would leave no way back and no way out: close quits.
                       if (shell->tray_shown_.value_or(false)) {
                         gtk_widget_hide(widget);
                       } else {
                         shell->request_exit();
                       }
                       return TRUE;
                     }),
                     this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) {
                       gtk_window_set_urgency_hint(GTK_WINDOW(widget), FALSE);
                       return FALSE;
                     }),
                     nullptr);

    gtk_widget_show(GTK_WIDGET(view_));
    webkit_web_view_load_uri(view_, page_url().c_str());
    // The work that waits for the page's first screen still runs if the page never says so.
    g_timeout_add_seconds(
        k_first_screen_patience_s,
        +[](gpointer) -> gboolean {
          if (g_live_shell) g_live_shell->fire_first_screen();
          return G_SOURCE_REMOVE;
        },
        nullptr);
    // Starting hidden is only safe when a tray shows the icon to bring the window back.
    if (spec.visible || tray_shown_ == false) {
      gtk_window_present(window);
    } else {
      waiting_for_tray_ = !tray_shown_.has_value();
    }
    return {};
  }

  void notify(NotificationSpec spec, std::function<void(Result<void>)> done) override {
    post_to_main([spec = std::move(spec), done = std::move(done)]() mutable {
      if (!g_live_shell) {
        done(std::unexpected("the application is ending"));
        return;
      }
      if (!g_live_shell->notifications_) g_live_shell->notifications_ = std::make_unique<gtk::DesktopNotifications>();
      g_live_shell->notifications_->show(std::move(spec), std::move(done));
    });
  }

  Result<void> create_status_icon(StatusIconSpec spec) override {
    if (auto icon = ensure_default_icon(); !icon) return std::unexpected(icon.error());
    auto created = gtk::StatusNotifier::create(std::move(spec), icon_, [this](bool shown) { on_tray_changed(shown); });
    if (!created) return std::unexpected(created.error());
    status_ = std::move(*created);
    return {};
  }

  void show_main() override {
    post_to_main([] {
      if (!g_live_shell || !g_live_shell->window_) return;
      GtkWindow* window = GTK_WINDOW(g_live_shell->window_);
      gtk_widget_show(g_live_shell->window_);
      gtk_window_deiconify(window);
      gtk_window_set_urgency_hint(window, TRUE);
      gtk_window_present_with_time(window, GDK_CURRENT_TIME);
    });
  }

  void quit() override {
    post_to_main([] {
      if (g_live_shell) g_application_quit(G_APPLICATION(g_live_shell->app_));
    });
  }

  void emit_all(std::string_view event, std::string payload_json) override {
    post_to_main([event = std::string(event), payload = std::move(payload_json)] {
      if (g_live_shell) g_live_shell->deliver_event(event, payload);
    });
  }

  PageChannel channel(std::uint64_t id) override {
    return PageChannel(std::make_shared<Sink>(id, g_page_generation.load()));
  }

  Result<void> open_uri(const std::string& uri) override {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
      return std::unexpected(string_from(error, "could not open the URL"));
    }
    return {};
  }

 private:
  static constexpr unsigned k_first_screen_patience_s = 10;

  // Channel messages go to the main page in the order sent; when the handle is dropped
  // the page forgets the channel.
  struct Sink final : ChannelSink {
    Sink(std::uint64_t id, std::uint64_t generation) : id(id), generation(generation) {}
    ~Sink() override {
      if (!page_alive()) return;
      post_to_main([id = id, generation = generation] {
        if (g_live_shell) g_live_shell->deliver("channel-close", std::to_string(id), "", generation);
      });
    }
    bool page_alive() const { return g_shell_alive.load() && g_page_generation.load() == generation; }
    bool send(std::string json_text) override {
      if (!page_alive()) return false;
      // The script is written here, on the sender's thread, to keep that work off the UI thread.
      std::string script = delivery_script("channel", std::to_string(id), json_text);
      json_text = {};
      const std::size_t size = script.size();
      const bool may_wait = !g_main_context_is_owner(g_main_context_default());
      if (!window->acquire(size, may_wait, [this] { return page_alive(); })) return false;
      post_to_main([script = std::move(script), window = window, size, generation = generation] {
        if (!g_live_shell) return window->release(size);
        g_live_shell->enqueue_delivery(
            script, [window, size] { window->release(size); }, generation);
      });
      return true;
    }
    std::uint64_t id;
    std::uint64_t generation;
    std::shared_ptr<ChannelWindow> window = std::make_shared<ChannelWindow>();
  };

  std::string page_url() const { return options_.dev_server_url.value_or(k_app_url); }

  bool is_own_page(const char* uri) const {
    if (!uri) return false;
    std::string_view address(uri);
    return address.starts_with(k_app_url) || (options_.dev_server_url && address.starts_with(*options_.dev_server_url));
  }

  Result<void> ensure_default_icon() {
    if (icon_) return {};
    // Named as PNG, so the loader does not sniff the bytes (which maps the system's MIME
    // database into the process for one lookup).
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
    if (!loader) return std::unexpected("default window icon missing: " + string_from(error, "no PNG loader"));
    bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(window_icon_png.data()),
                                      window_icon_png.size(), &error) &&
              gdk_pixbuf_loader_close(loader, &error);
    if (ok) icon_ = GDK_PIXBUF(g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader)));
    g_object_unref(loader);
    if (!icon_) return std::unexpected("default window icon missing: " + string_from(error, "unreadable"));
    gtk_window_set_default_icon(icon_);
    return {};
  }

  void on_startup() {
    if (events_.on_ready && !events_.on_ready()) {
      setup_failed_ = true;
      g_application_quit(G_APPLICATION(app_));
    }
  }

  void on_activate() {
    // The first activation is our own launch; later ones come from launching again.
    if (!activated_once_) {
      activated_once_ = true;
      return;
    }
    if (events_.on_reopen) events_.on_reopen();
  }

  // Once: the start-up work the first screen does not wait for.
  void fire_first_screen() {
    if (first_screen_fired_) return;
    first_screen_fired_ = true;
    if (events_.on_first_screen) events_.on_first_screen();
  }

  void fire_exit() {
    first_screen_fired_ = true;  // nothing starts once the app is on its way out
    if (events_.on_exit) events_.on_exit();
  }

  // An exit request from the user: the exit stop, then the end of the event loop.
  void request_exit() {
    fire_exit();
    g_application_quit(G_APPLICATION(app_));
  }

  void on_tray_changed(bool shown) {
    tray_shown_ = shown;
    if (!waiting_for_tray_ || !window_) return;
    waiting_for_tray_ = false;
    if (!shown) {
      log::get("shell")->info("no tray shows the status icon; showing the window instead of starting hidden");
      gtk_window_present(GTK_WINDOW(window_));
    }
  }

  static gboolean on_unix_signal(gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    shell->fire_exit();
    g_application_quit(G_APPLICATION(shell->app_));
    return G_SOURCE_CONTINUE;
  }

  // Calls the page's delivery function. A message for one page load carries its generation;
  // an event (none) goes to whichever page is there.
  void deliver(std::string_view kind, std::string_view id_literal, std::string_view data,
               std::optional<std::uint64_t> generation = std::nullopt) {
    enqueue_delivery(delivery_script(kind, id_literal, data), {}, generation);
  }

  // Runs a delivery at once when the page API is installed; otherwise keeps it, in order,
  // until the page says it is ready. Messages for an earlier page load are dropped.
  void enqueue_delivery(std::string script, std::function<void()> delivered, std::optional<std::uint64_t> generation) {
    if (generation && *generation != g_page_generation.load()) {
      if (delivered) delivered();
      return;
    }
    if (!page_ready_ || !queued_.empty()) {
      queued_.push_back({std::move(script), std::move(delivered), generation});
      return;
    }
    run_script(script, std::move(delivered));
  }

  void flush_deliveries() {
    auto queued = std::move(queued_);
    queued_.clear();
    for (auto& entry : queued) {
      if (entry.generation && *entry.generation != g_page_generation.load()) {
        if (entry.delivered) entry.delivered();
      } else {
        run_script(entry.script, std::move(entry.delivered));
      }
    }
  }

  // Runs a delivery script in the page; `delivered` runs once the page has taken the message
  // (or could not). The message travels inside the script's text rather than as a call
  // argument: WebKit converts call arguments through a JavaScript context of its own in this
  // process, which copied every message several times and kept the copies alive long after
  // delivery (a 30 MiB body left 109 MiB behind).
  void run_script(const std::string& script, std::function<void()> delivered = {}) {
    if (!view_) {
      if (delivered) delivered();
      return;
    }
    auto on_done = +[](GObject* view, GAsyncResult* result, gpointer data) {
      std::unique_ptr<std::function<void()>> delivered(static_cast<std::function<void()>*>(data));
      GError* error = nullptr;
      if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
        g_object_unref(value);
      } else {
        // The message itself is never logged: it may hold a response body.
        log::get("shell")->warn("a message to the page was not delivered: {}",
                                error && error->message ? error->message : "unknown error");
      }
      g_clear_error(&error);
      if (*delivered) (*delivered)();
    };
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, on_done, new std::function<void()>(std::move(delivered)));
  }

  void deliver_event(const std::string& event, const std::string& payload) {
    deliver("event", js_string_literal(event), payload);
  }

  static void reply_now(WebKitScriptMessageReply* reply, JSCValue* message, const std::string& envelope) {
    JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), envelope.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }

  static gboolean on_invoke(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                            gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    if (!shell->is_own_page(webkit_web_view_get_uri(shell->view_))) {
      reply_now(reply, message, R"({"ok":false,"error":"refused: the caller is not the application's page"})");
      return TRUE;
    }
    if (!jsc_value_is_string(message)) {
      reply_now(reply, message, R"({"ok":false,"error":"malformed bridge message"})");
      return TRUE;
    }
    char* text = jsc_value_to_string(message);
    std::string request(text ? text : "");
    g_free(text);

    auto pending =
        std::shared_ptr<PendingReply>(new PendingReply{webkit_script_message_reply_ref(reply),
                                                       JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))},
                                      [](PendingReply* p) { post_to_main([p] { delete p; }); });
    Reply answer = [pending](std::string envelope) {
      post_to_main([pending, envelope = std::move(envelope)] {
        JSCValue* value = jsc_value_new_string(pending->context, envelope.c_str());
        webkit_script_message_reply_return_value(pending->reply, value);
        g_object_unref(value);
      });
    };
    if (shell->events_.on_invoke) {
      shell->events_.on_invoke(request, std::move(answer));
    } else {
      answer(R"({"ok":false,"error":"the host is not ready"})");
    }
    return TRUE;
  }

#ifndef NDEBUG
  static gboolean on_page_log(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                              gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    if (shell->is_own_page(webkit_web_view_get_uri(shell->view_)) && jsc_value_is_string(message)) {
      char* text = jsc_value_to_string(message);
      std::fprintf(stdout, "page: %s\n", text ? text : "");
      std::fflush(stdout);
      g_free(text);
    }
    reply_now(reply, message, "null");
    return TRUE;
  }
#endif

  static gboolean on_page_ready(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    if (shell->is_own_page(webkit_web_view_get_uri(shell->view_))) {
      char* text = jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr;
      const bool first_screen = text && std::string_view(text) == "first-screen";
      g_free(text);
      if (first_screen) {
        // After the reply and whatever the main loop has queued for the page.
        g_idle_add(
            +[](gpointer) -> gboolean {
              if (g_live_shell) g_live_shell->fire_first_screen();
              return G_SOURCE_REMOVE;
            },
            nullptr);
      } else {
        shell->page_ready_ = true;
        shell->flush_deliveries();
      }
    }
    reply_now(reply, message, "null");
    return TRUE;
  }

  // A new document replaces the page: its channels are gone, and nothing reaches it until
  // its page API is installed.
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* shell = static_cast<GtkShell*>(self);
    ++g_page_generation;
    shell->page_ready_ = false;
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    ServedAsset served = serve_asset(path ? path : "/");
    // The stream takes the decompressed body as it is, without a copy of its own.
    auto* body = new std::string(std::move(served.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), +[](gpointer owned) { delete static_cast<std::string*>(owned); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, served.content_type.c_str());
    // WebKit replaces the header map, so the content type goes in it too: a style sheet
    // answered without one loads with no rules.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", served.content_type.c_str());
    if (served.content_security_policy) {
      soup_message_headers_append(headers, "Content-Security-Policy", served.content_security_policy->c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (!shell->is_own_page(uri)) {
        log::get("shell")->info("refused a navigation away from the application");
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    } else if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  static gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    log::get("shell")->warn("the page's web process ended (reason {}); reloading", static_cast<int>(reason));
    webkit_web_view_reload(view);
    return FALSE;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "orvex");
    webkit_application_info_set_version(info, k_app_version.major, k_app_version.minor, k_app_version.micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer shell) {
                       return static_cast<WebKitWebView*>(static_cast<GtkShell*>(shell)->view_);
                     }),
                     self);
  }

  ShellOptions options_;
  ShellEvents events_;
  GtkApplication* app_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  GdkPixbuf* icon_ = nullptr;
  std::string main_label_;
  std::unique_ptr<gtk::StatusNotifier> status_;
  std::unique_ptr<gtk::DesktopNotifications> notifications_;  // made by the first notification
  bool activated_once_ = false;
  bool setup_failed_ = false;
  bool first_screen_fired_ = false;
  // Whether a tray shows the status icon; none until the status icon has heard.
  std::optional<bool> tray_shown_;
  bool waiting_for_tray_ = false;  // started hidden; show the window if no tray turns up
  // Deliveries wait here while the page API of a new page is not installed yet.
  struct QueuedDelivery {
    std::string script;
    std::function<void()> delivered;
    std::optional<std::uint64_t> generation;
  };
  bool page_ready_ = false;
  std::vector<QueuedDelivery> queued_;
};

}  // namespace

std::unique_ptr<Shell> make_gtk_shell(const ShellOptions& options) { return std::make_unique<GtkShell>(options); }

}  // namespace orvex::shell
