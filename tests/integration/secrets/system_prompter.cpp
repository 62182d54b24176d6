/*
 * Stands in for the desktop's password prompter: it takes the bus name
 * org.gnome.keyring.SystemPrompter and answers password prompts as the test directs. A thread with
 * its own main context runs the GCR prompter, which creates a ScriptedPrompt object for the
 * prompts it serves. A password request takes the next scripted answer at once, or stays open
 * until the test answers it or it is withdrawn. The test's thread reads shared state under the
 * mutex and posts other work to the prompter's thread through invoke. The GObject callbacks find
 * that state through g_active, so it must be set before the thread starts and cleared only after
 * it has ended.
 */
#include "system_prompter.hpp"

#define GCR_API_SUBJECT_TO_CHANGE
#include <gcr/gcr-base.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace orvex::secrets::testing {

// What the prompts share with the test: the script and what happened. Prompt callbacks
// run on the prompter's thread; the test reads under the mutex.
struct SystemPrompter::Impl {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  // Used from the front, one for each password prompt. When it is empty, the next prompt stays
  // open.
  std::deque<Answer> answers;
  int shown = 0;
  int withdrawn = 0;
  // Carries the reference made by g_task_new. Whoever swaps it out under the mutex must return the
  // task and unref it, so a prompt is finished only once.
  GTask* waiting = nullptr;  // the open prompt's pending answer (prompter thread only)

  GMainContext* context = g_main_context_new();
  // Has to be declared after `context`, because members are initialised in the order of their
  // declaration.
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  GDBusConnection* connection = nullptr;
  GcrSystemPrompter* prompter = nullptr;
  std::thread thread;

  template <typename Condition>
  void wait(Condition condition, const char* what) const {
    // The condition runs with the mutex held, so it must read the fields directly; a call such as
    // prompt_open() would lock the same mutex again.
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, std::chrono::seconds(60), condition))
      throw std::runtime_error(std::string("the system prompter never saw ") + what);
  }

  // Runs `work` on the prompter's thread.
  void invoke(std::function<void()> work) {
    // The work is boxed on the heap because it outlives this call. GLib calls the deleter when the
    // source goes away, whether or not the work has run.
    auto* boxed = new std::function<void()>(std::move(work));
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    // Attaching gives the context its own reference, so ours can be dropped. The work runs on a
    // later turn of the loop, even when invoke is called from the prompter's thread.
    g_source_attach(source, context);
    g_source_unref(source);
  }
};

namespace {

SystemPrompter::Impl* g_active = nullptr;  // one prompter per process at a time

}  // namespace
}  // namespace orvex::secrets::testing

// A GcrPrompt whose "person" is the script above.
using orvex::secrets::testing::g_active;
using orvex::secrets::testing::SystemPrompter;

// The parent must stay the first member, since GObject casts between the two pointers. GLib
// allocates this struct as zeroed memory without running C++ constructors, which is why the map
// and the string are held by pointer.
struct ScriptedPrompt {
  GObject parent;
  std::map<std::string, std::string>* properties;
  std::string* password;  // the answer given; null for "Cancel"
};
struct ScriptedPromptClass {
  GObjectClass parent_class;
};

static void scripted_prompt_iface_init(GcrPromptIface* iface);
// The macro generates scripted_prompt_get_type and scripted_prompt_parent_class, and expects
// functions named scripted_prompt_init and scripted_prompt_class_init.
G_DEFINE_TYPE_WITH_CODE(ScriptedPrompt, scripted_prompt, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(GCR_TYPE_PROMPT, scripted_prompt_iface_init))

namespace {

// A property's id is its index here plus one, because GObject reserves id 0: id 2 is "message".
// Registration, set_property and get_property all depend on this order.
constexpr const char* k_properties[] = {"title",        "message",       "description",  "warning",
                                        "password-new", "password-strength", "choice-label", "choice-chosen",
                                        "caller-window", "continue-label", "cancel-label"};

ScriptedPrompt* as_prompt(gpointer object) { return reinterpret_cast<ScriptedPrompt*>(object); }

// Takes over the caller's reference to the task. The password must be in place before the task
// returns, because that leads to prompt_password_finish, which reads it. An empty string is still
// an answer; only a missing one means "Cancel".
void complete(GTask* task, ScriptedPrompt* prompt, const SystemPrompter::Answer& answer) {
  delete prompt->password;
  prompt->password = answer ? new std::string(*answer) : nullptr;
  g_task_return_boolean(task, TRUE);
  g_object_unref(task);
}

// The open prompt goes away unanswered (the service withdrew it, or closed the prompter);
// with `only`, only when that is the prompt still open.
void withdraw_open_prompt(GTask* only = nullptr) {
  GTask* task = nullptr;
  {
    std::lock_guard lock(g_active->mutex);
    // A cancellation can arrive after its prompt has been answered; without this check it would
    // withdraw whichever prompt is open by then.
    if (only && g_active->waiting != only) return;
    std::swap(task, g_active->waiting);
    if (task) ++g_active->withdrawn;
  }
  g_active->changed.notify_all();
  if (!task) return;
  // Done after the mutex is released, since returning a task can run its callback right here, and
  // that could lead back to code that locks the mutex.
  g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_CANCELLED, "the prompt was withdrawn");
  g_object_unref(task);
}

void prompt_password_async(GcrPrompt* object, GCancellable* cancellable, GAsyncReadyCallback callback,
                           gpointer user_data) {
  ScriptedPrompt* prompt = as_prompt(object);
  // The task is created without the cancellable, so GTask does not turn a cancelled request into
  // an error by itself. Withdrawal goes through withdraw_open_prompt, which also counts it.
  GTask* task = g_task_new(object, nullptr, callback, user_data);
  // Two levels of optional: the outer one is empty when the script has run out, the inner one when
  // the scripted answer is "Cancel".
  std::optional<SystemPrompter::Answer> answer;
  {
    std::lock_guard lock(g_active->mutex);
    ++g_active->shown;
    if (!g_active->answers.empty()) {
      answer = g_active->answers.front();
      g_active->answers.pop_front();
    } else {
      g_active->waiting = task;
    }
  }
  g_active->changed.notify_all();
  if (answer) return complete(task, prompt, *answer);
  if (cancellable) {
    // The withdrawal waits for the next turn of the loop: never inside the cancellation.
    g_cancellable_connect(
        cancellable, G_CALLBACK(+[](GCancellable*, gpointer task) {
          // The posted work needs a reference of its own, because the one held by the signal
          // connection may be dropped before the work runs.
          g_object_ref(task);
          g_active->invoke([task] {
            withdraw_open_prompt(static_cast<GTask*>(task));
            g_object_unref(task);
          });
        }),
        g_object_ref(task), g_object_unref);
  }
}

// Null with an error set means the prompt was withdrawn; null without one means "Cancel". The text
// belongs to the prompt and lasts until its next answer or its end.
const gchar* prompt_password_finish(GcrPrompt* object, GAsyncResult* result, GError** error) {
  if (!g_task_propagate_boolean(G_TASK(result), error)) return nullptr;
  ScriptedPrompt* prompt = as_prompt(object);
  return prompt->password ? prompt->password->c_str() : nullptr;
}

// Confirmation prompts are declined at once. They use no scripted answer and do not count as
// shown.
void prompt_confirm_async(GcrPrompt* object, GCancellable*, GAsyncReadyCallback callback, gpointer user_data) {
  GTask* task = g_task_new(object, nullptr, callback, user_data);
  g_task_return_int(task, GCR_PROMPT_REPLY_CANCEL);
  g_object_unref(task);
}

GcrPromptReply prompt_confirm_finish(GcrPrompt*, GAsyncResult* result, GError** error) {
  return static_cast<GcrPromptReply>(g_task_propagate_int(G_TASK(result), error));
}

// Closing a prompt that has already been answered changes nothing, because no task is waiting
// then.
void prompt_close(GcrPrompt*) { withdraw_open_prompt(); }

// Values are kept as text, with booleans as "true" or "false" and a null string as "". An integer
// property is ignored here, and get_property reports it as 0.
void set_property(GObject* object, guint id, const GValue* value, GParamSpec*) {
  auto& properties = *as_prompt(object)->properties;
  const char* name = k_properties[id - 1];
  if (G_VALUE_HOLDS_STRING(value)) {
    const char* text = g_value_get_string(value);
    properties[name] = text ? text : "";
  } else if (G_VALUE_HOLDS_BOOLEAN(value)) {
    properties[name] = g_value_get_boolean(value) ? "true" : "false";
  }
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec*) {
  auto& properties = *as_prompt(object)->properties;
  const auto found = properties.find(k_properties[id - 1]);
  if (G_VALUE_HOLDS_STRING(value)) {
    g_value_set_string(value, found == properties.end() ? nullptr : found->second.c_str());
  } else if (G_VALUE_HOLDS_BOOLEAN(value)) {
    g_value_set_boolean(value, found != properties.end() && found->second == "true");
  } else if (G_VALUE_HOLDS_INT(value)) {
    g_value_set_int(value, 0);
  }
}

void finalize(GObject* object) {
  delete as_prompt(object)->properties;
  delete as_prompt(object)->password;
  G_OBJECT_CLASS(scripted_prompt_parent_class)->finalize(object);
}

}  // namespace

static void scripted_prompt_init(ScriptedPrompt* prompt) {
  // Instance init runs before any property is set, so set_property can rely on the map being
  // there.
  prompt->properties = new std::map<std::string, std::string>();
  prompt->password = nullptr;
}

static void scripted_prompt_class_init(ScriptedPromptClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  object_class->set_property = set_property;
  object_class->get_property = get_property;
  object_class->finalize = finalize;
  // The properties are declared by the GcrPrompt interface, and a class that implements it has to
  // override them. Here they also get the ids that index k_properties.
  for (guint i = 0; i < G_N_ELEMENTS(k_properties); ++i) g_object_class_override_property(object_class, i + 1, k_properties[i]);
}

static void scripted_prompt_iface_init(GcrPromptIface* iface) {
  iface->prompt_password_async = prompt_password_async;
  iface->prompt_password_finish = prompt_password_finish;
  iface->prompt_confirm_async = prompt_confirm_async;
  iface->prompt_confirm_finish = prompt_confirm_finish;
  iface->prompt_close = prompt_close;
}

namespace orvex::secrets::testing {

// Starts the thread and waits for its report: an empty string means the name is ours and the loop
// is about to run, any other text says why not.
SystemPrompter::SystemPrompter() : impl_(std::make_unique<Impl>()) {
  if (g_active) throw std::logic_error("one SystemPrompter at a time");
  g_active = impl_.get();
  std::promise<std::string> started;
  Impl* impl = impl_.get();
  impl->thread = std::thread([impl, &started] {
    // Makes this context the thread's default, so the D-Bus connection and the prompter created
    // below deliver their callbacks to this loop.
    g_main_context_push_thread_default(impl->context);
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address) {
      // A private connection, not the shared one from g_bus_get_sync, so it can be closed at the
      // end; closing it also gives up the bus name.
      impl->connection = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      g_free(address);
    }
    std::string failure;
    if (impl->connection) {
      impl->prompter = gcr_system_prompter_new(GCR_SYSTEM_PROMPTER_SINGLE, scripted_prompt_get_type());
      // The prompter is registered before the name is requested, so it can already serve calls
      // when others see the name.
      gcr_system_prompter_register(impl->prompter, impl->connection);
      // DO_NOT_QUEUE | REPLACE_EXISTING: 1 = now the owner.
      GVariant* reply = g_dbus_connection_call_sync(
          impl->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.gnome.keyring.SystemPrompter", 0x2u | 0x4u), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, &error);
      guint32 code = 0;
      if (reply) {
        g_variant_get(reply, "(u)", &code);
        g_variant_unref(reply);
      }
      if (!error && code != 1) failure = "another process owns org.gnome.keyring.SystemPrompter";
    }
    if (error) failure = error->message;
    if (error) g_error_free(error);
    // Worked out before `failure` is moved into the promise. After set_value the constructor may
    // go on and destroy `started`, so the thread does not touch it again.
    const bool run = failure.empty();
    started.set_value(std::move(failure));
    if (run) g_main_loop_run(impl->loop);
    // A prompt still open when the loop ends is finished as withdrawn, so its caller gets an
    // answer before the prompter is unregistered.
    withdraw_open_prompt();
    if (impl->prompter) {
      gcr_system_prompter_unregister(impl->prompter, FALSE);
      g_object_unref(impl->prompter);
    }
    if (impl->connection) {
      g_dbus_connection_close_sync(impl->connection, nullptr, nullptr);
      g_object_unref(impl->connection);
    }
    // Let finished sources and prompts go before the context does.
    while (g_main_context_iteration(impl->context, FALSE)) {
    }
    g_main_context_pop_thread_default(impl->context);
  });
  const std::string failure = started.get_future().get();
  if (!failure.empty()) {
    g_main_loop_quit(impl->loop);
    // The destructor does not run for a constructor that throws, and destroying a thread that was
    // not joined would end the process.
    impl->thread.join();
    g_active = nullptr;
    throw std::runtime_error("cannot stand in for the system prompter: " + failure);
  }
}

SystemPrompter::~SystemPrompter() {
  // A prompter that vanishes mid-prompt is more than the service is built for: cancel the
  // open prompt and let the service stop prompting first.
  if (prompt_open()) answer_open(std::nullopt);
  // Asks on the prompter's own thread whether prompting is still going on, up to 100 times with
  // 100 ms between, so this waits about ten seconds at most.
  for (int i = 0; i < 100; ++i) {
    std::promise<bool> prompting;
    impl_->invoke([&] { prompting.set_value(gcr_system_prompter_get_prompting(impl_->prompter)); });
    if (!prompting.get_future().get()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Quitting is posted to the loop and not called directly: a quit that came before
  // g_main_loop_run had started would be lost.
  impl_->invoke([impl = impl_.get()] { g_main_loop_quit(impl->loop); });
  impl_->thread.join();
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->context);
  // Cleared only after the join, because the thread still uses g_active when it withdraws an open
  // prompt on its way out.
  g_active = nullptr;
}

// Replaces any answers still unused. A prompt that is already open does not look at the list
// again; answer_open serves that one.
void SystemPrompter::answer_with(std::vector<Answer> answers) {
  std::lock_guard lock(impl_->mutex);
  impl_->answers.assign(answers.begin(), answers.end());
}

// Returns before the answer is given, so prompt_open() may stay true for a moment. If no prompt is
// open when the work runs, the answer is dropped.
void SystemPrompter::answer_open(Answer answer) {
  impl_->invoke([answer = std::move(answer)] {
    GTask* task = nullptr;
    {
      std::lock_guard lock(g_active->mutex);
      std::swap(task, g_active->waiting);
    }
    g_active->changed.notify_all();
    if (task) complete(task, as_prompt(g_task_get_source_object(task)), answer);
  });
}

int SystemPrompter::prompts_shown() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->shown;
}

int SystemPrompter::prompts_withdrawn() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->withdrawn;
}

// Only a snapshot: the prompter's thread may open or finish a prompt as soon as the lock is
// released.
bool SystemPrompter::prompt_open() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->waiting != nullptr;
}

// Throws if no prompt opens within 60 seconds. A prompt that took a scripted answer was never left
// waiting, so it does not satisfy this.
void SystemPrompter::wait_until_open() const {
  impl_->wait([&] { return impl_->waiting != nullptr; }, "a prompt open");
}

}  // namespace orvex::secrets::testing
