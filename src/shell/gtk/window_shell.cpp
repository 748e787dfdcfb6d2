// The window shell: a frameless GTK window with a WebKit view showing the embedded page.
// Page calls arrive through the script message handler "pelira" and are served on worker
// threads; answers and events go back as scripts evaluated on the GTK main thread.

#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/window_settings.hpp"
#include "shell/call_workers.hpp"
#include "shell/gtk/page_messages.hpp"
#include "shell/gtk/page_navigation.hpp"
#include "shell/gtk/page_scheme.hpp"
#include "shell/gtk/ui_dispatch.hpp"
#include "shell/page_defaults.hpp"
#include "shell/shell.hpp"

namespace pelira {
namespace {

constexpr const char* kMessageHandler = "pelira";
constexpr const char* kDebugVariable = "PELIRA_SHELL_DEBUG";

bool debugEnabled() {
  const char* value = g_getenv(kDebugVariable);
  return value != nullptr && *value != '\0' && std::string(value) != "0";
}

// Scripts for the page, evaluated in the order they were queued. One drain at a time
// keeps that order across threads: a run's last log lines land before its answer.
class PageOutbox {
 public:
  explicit PageOutbox(bool debug) : debug_(debug) {}

  // UI thread only. Null once the view is gone: later scripts are dropped.
  void setView(WebKitWebView* view) { view_ = view; }

  // Any thread.
  void push(std::string script) {
    bool schedule = false;
    {
      std::lock_guard lk(mu_);
      queue_.push_back(std::move(script));
      schedule = !scheduled_;
      scheduled_ = true;
    }
    if (schedule) postToUi([this] { drain(); });
  }

 private:
  void drain() {
    std::deque<std::string> scripts;
    {
      std::lock_guard lk(mu_);
      scripts.swap(queue_);
      scheduled_ = false;
    }
    if (view_ == nullptr) return;
    for (const auto& script : scripts) {
      webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                          nullptr, nullptr, nullptr,
                                          debug_ ? reportScriptFailure : nullptr, nullptr);
    }
  }

  static void reportScriptFailure(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value != nullptr) g_object_unref(value);
    if (error != nullptr) {
      std::fprintf(stderr, "pelira-shell: page script failed: %s\n", error->message);
      g_error_free(error);
    }
  }

  const bool debug_;
  WebKitWebView* view_ = nullptr;
  std::mutex mu_;
  std::deque<std::string> queue_;
  bool scheduled_ = false;
};

// Everything the window's callbacks, the workers and the shell context share. Lives as
// long as its longest holder; GTK objects in it are touched on the UI thread only.
struct WindowState {
  explicit WindowState(const MethodTable& m) : methods(m), debug(debugEnabled()), outbox(debug) {}

  const MethodTable& methods;
  const bool debug;
  PageOutbox outbox;
  CallWorkers workers;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;

  // The last button press on the page: a window move starts from it.
  struct Press {
    guint button = 1;
    gint x = 0;
    gint y = 0;
    guint32 time = GDK_CURRENT_TIME;
  } lastPress;
};

class WindowShellContext final : public ShellContext {
 public:
  explicit WindowShellContext(std::shared_ptr<WindowState> state) : state_(std::move(state)) {}

  void emitEvent(const std::string& name, const std::optional<std::string>& data) override {
    state_->outbox.push(emitScript(name, data));
  }

  Result<std::optional<std::string>> chooseDirectory(const std::string& title) override {
    return runOnUi<Result<std::optional<std::string>>>(
        [state = state_, title]() -> Result<std::optional<std::string>> {
          GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
              title.c_str(), state->window ? GTK_WINDOW(state->window) : nullptr,
              GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
          if (chooser == nullptr) return fail("folder chooser could not be created");
          std::string chosen;
          if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
            if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
              chosen = name;
              g_free(name);
            }
          }
          g_object_unref(chooser);
          return std::optional<std::string>(chosen);
        });
  }

  bool showMessageBox(const std::string& title, const std::string& message) override {
    runOnUi<bool>([state = state_, title, message] {
      GtkWidget* box = gtk_message_dialog_new(state->window ? GTK_WINDOW(state->window) : nullptr,
                                              GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK,
                                              "%s", message.c_str());
      gtk_window_set_title(GTK_WINDOW(box), title.c_str());
      // An error's details are for copying into a support request.
      gtk_container_foreach(
          GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))),
          [](GtkWidget* child, gpointer) {
            if (GTK_IS_LABEL(child)) gtk_label_set_selectable(GTK_LABEL(child), TRUE);
          },
          nullptr);
      gtk_dialog_run(GTK_DIALOG(box));
      gtk_widget_destroy(box);
      return true;
    });
    return true;
  }

  void minimise() override {
    postToUi([state = state_] {
      if (state->window) gtk_window_iconify(GTK_WINDOW(state->window));
    });
  }

  void quit() override {
    postToUi([state = state_] {
      if (state->window) gtk_widget_destroy(state->window);
    });
  }

 private:
  std::shared_ptr<WindowState> state_;
};

void serveCall(const std::shared_ptr<WindowState>& state, PageMessage message) {
  if (state->debug) std::fprintf(stderr, "pelira-shell: call %s\n", message.method.c_str());
  auto id = message.id;
  auto started = state->workers.submit([state, message = std::move(message)] {
    Result<nlohmann::json> result = state->methods.call(message.method, message.args);
    if (state->debug) {
      std::fprintf(stderr, "pelira-shell: answer %s %s\n", message.method.c_str(),
                   result ? "ok" : result.error().message().c_str());
    }
    state->outbox.push(resolveScript(message.id, result));
  });
  if (!started) state->outbox.push(resolveScript(id, std::unexpected(started.error())));
}

void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* js, gpointer data) {
  auto& state = *static_cast<std::shared_ptr<WindowState>*>(data);
  try {
    JSCValue* value = webkit_javascript_result_get_js_value(js);
    char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    PageMessage message = parsePageMessage(text ? text : "");
    g_free(text);
    if (state->window == nullptr) {
      return;
    } else if (!messageFromPage(state->view)) {
      // Not the page: no answer either, it would go to whatever the view shows.
      const char* uri = state->view ? webkit_web_view_get_uri(state->view) : nullptr;
      std::fprintf(stderr, "pelira-shell: dropped a message from %s\n", uri ? uri : "");
    } else if (message.problem) {
      state->outbox.push(resolveScript(message.id, fail(*message.problem)));
    } else if (message.method == kDragMessage) {
      const auto& press = state->lastPress;
      gtk_window_begin_move_drag(GTK_WINDOW(state->window), static_cast<gint>(press.button),
                                 press.x, press.y, press.time);
    } else if (message.method == kMinimiseMessage) {
      gtk_window_iconify(GTK_WINDOW(state->window));
    } else {
      serveCall(state, std::move(message));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pelira-shell: page message failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "pelira-shell: page message failed\n");
  }
}

gboolean onButtonPress(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto& state = *static_cast<std::shared_ptr<WindowState>*>(data);
  state->lastPress = {event->button, static_cast<gint>(event->x_root),
                      static_cast<gint>(event->y_root), event->time};
  return FALSE;  // the page still gets the press
}

void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& state = *static_cast<std::shared_ptr<WindowState>*>(data);
  if (event == WEBKIT_LOAD_FINISHED && state->debug) {
    std::fprintf(stderr, "pelira-shell: page loaded %s\n", webkit_web_view_get_uri(view));
  }
}

gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer) {
  std::fprintf(stderr, "pelira-shell: page failed to load %s: %s\n", uri ? uri : "",
               error ? error->message : "");
  return FALSE;
}

void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  std::fprintf(stderr, "pelira-shell: the page's web process ended (%s)\n",
               reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory");
}

// The installer has no use for the browser's menu (back, reload) on its page.
gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                       gpointer data) {
  auto& state = *static_cast<std::shared_ptr<WindowState>*>(data);
  return state->debug ? FALSE : TRUE;
}

void onWindowDestroyed(GtkWidget*, gpointer data) {
  auto& state = *static_cast<std::shared_ptr<WindowState>*>(data);
  state->window = nullptr;
  state->view = nullptr;
  state->outbox.setView(nullptr);
  gtk_main_quit();
}

void releaseState(gpointer data, GClosure*) {
  delete static_cast<std::shared_ptr<WindowState>*>(data);
}

// Each signal holds its own reference to the state, dropped with the signal.
template <class Callback>
void connect(gpointer instance, const char* signal, Callback callback,
             const std::shared_ptr<WindowState>& state) {
  g_signal_connect_data(instance, signal, G_CALLBACK(callback),
                        new std::shared_ptr<WindowState>(state), releaseState,
                        static_cast<GConnectFlags>(0));
}

Result<ShellEnd> runWindow(const ShellBinding& binding) {
  auto state = std::make_shared<WindowState>(binding.methods);

  WebKitWebContext* context = webkit_web_context_get_default();
  registerPageScheme(context);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  connect(content, "script-message-received::pelira", onScriptMessage, state);
  if (!webkit_user_content_manager_register_script_message_handler(content, kMessageHandler)) {
    g_object_unref(content);
    return fail("the page's message handler could not be registered");
  }

  // Before the page's own scripts, which read it.
  WebKitUserScript* defaults = webkit_user_script_new(
      pageDefaultsScript(binding.pageDefaults).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, defaults);
  webkit_user_script_unref(defaults);

  const WindowSettings& look = kInstallerWindow;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), std::string(look.title).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), look.width, look.height);
  gtk_window_set_resizable(GTK_WINDOW(window), look.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), !look.frameless);
  gtk_window_set_keep_above(GTK_WINDOW(window), look.alwaysOnTop);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);

  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);  // the view holds it
  if (view == nullptr) {
    gtk_widget_destroy(window);
    return fail("the web view could not be created");
  }
  const GdkRGBA background{look.backgroundRed / 255.0, look.backgroundGreen / 255.0,
                           look.backgroundBlue / 255.0, look.backgroundAlpha / 255.0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &background);
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_enable_developer_extras(settings, state->debug);

  keepToPage(WEBKIT_WEB_VIEW(view), [](const std::string& what, const std::string& uri) {
    std::fprintf(stderr, "pelira-shell: refused %s %s\n", what.c_str(), uri.c_str());
  });
  state->window = window;
  state->view = WEBKIT_WEB_VIEW(view);
  state->outbox.setView(WEBKIT_WEB_VIEW(view));
  connect(view, "button-press-event", onButtonPress, state);
  connect(view, "load-changed", onLoadChanged, state);
  connect(view, "load-failed", onLoadFailed, state);
  connect(view, "web-process-terminated", onWebProcessTerminated, state);
  connect(view, "context-menu", onContextMenu, state);
  connect(window, "destroy", onWindowDestroyed, state);

  gtk_container_add(GTK_CONTAINER(window), view);
  if (binding.startup) binding.startup(std::make_shared<WindowShellContext>(state));
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), kPageUrl);
  gtk_widget_show_all(window);
  gtk_main();

  return ShellEnd{state->workers.inFlight()};
}

}  // namespace

Status initWindowSystem(int& argc, char**& argv) {
  if (gtk_init_check(&argc, &argv)) return {};
  const char* display = g_getenv("WAYLAND_DISPLAY");
  if (display == nullptr || *display == '\0') display = g_getenv("DISPLAY");
  return failf("cannot open display {}", display ? display : "");
}

Result<ShellEnd> runWindowShell(const ShellBinding& binding) {
  try {
    return runWindow(binding);
  } catch (const std::exception& e) {
    return failf("window shell: {}", e.what());
  } catch (...) {
    return fail("window shell failed");
  }
}

}  // namespace pelira
