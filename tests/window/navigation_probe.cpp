// Drives a web view kept to the page through every way a page can leave: a new location,
// a form, a link to a new window, window.open, a frame, and a file address loaded into the
// view (which is what WebKit does with a file dropped on it). Each must be refused with the view
// still on the page; a message from the page counts, one from a view showing another site does not.
// Prints "probe passed" and exits 0, or the first thing that went wrong and exits 1.

#include <cstdio>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gtk/page_navigation.hpp"

namespace {

constexpr const char* kProbePage = "pelira://app/probe.html";

struct Attempt {
  const char* script;  // null: the view itself is sent to the address, as a dropped file does
  const char* refusedUri;
};

const std::vector<Attempt> kAttempts = {
    {"location.href = 'https://example.invalid/location'", "https://example.invalid/location"},
    {"const f = document.createElement('form'); f.action = 'https://example.invalid/form';"
     "f.method = 'post'; document.body.appendChild(f); f.submit()",
     "https://example.invalid/form"},
    {"const a = document.createElement('a'); a.href = 'https://example.invalid/blank';"
     "a.target = '_blank'; document.body.appendChild(a); a.click()",
     "https://example.invalid/blank"},
    {"window.open('https://example.invalid/open')", "https://example.invalid/open"},
    {"const i = document.createElement('iframe'); i.src = 'https://example.invalid/frame';"
     "document.body.appendChild(i)",
     "https://example.invalid/frame"},
    {nullptr, "file:///etc/hostname"},
};

struct Probe {
  WebKitWebView* page = nullptr;
  WebKitWebView* foreign = nullptr;
  std::size_t next = 0;
  bool pageMessageCounted = false;
  bool foreignMessageDropped = false;
  std::string failure;

  void fail(const std::string& why) {
    if (failure.empty()) failure = why;
    gtk_main_quit();
  }
  void tryNext() {
    if (next == kAttempts.size()) {
      webkit_web_view_evaluate_javascript(page, "webkit.messageHandlers.pelira.postMessage('page')",
                                          -1, nullptr, nullptr, nullptr, nullptr, nullptr);
      return;
    }
    if (kAttempts[next].script == nullptr) {
      webkit_web_view_load_uri(page, kAttempts[next].refusedUri);
      return;
    }
    webkit_web_view_evaluate_javascript(page, kAttempts[next].script, -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
  void refused(const std::string& what, const std::string& uri) {
    std::printf("refused %s %s\n", what.c_str(), uri.c_str());
    if (next >= kAttempts.size() || uri != kAttempts[next].refusedUri) return;  // a repeat
    const char* shown = webkit_web_view_get_uri(page);
    if (shown == nullptr || std::string(shown) != kProbePage) {
      fail(std::string("the view left the page for ") + (shown ? shown : "nothing"));
      return;
    }
    ++next;
    tryNext();
  }
  void maybeDone() {
    if (pageMessageCounted && foreignMessageDropped) gtk_main_quit();
  }
};

void onPageMessage(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
  auto& probe = *static_cast<Probe*>(data);
  if (!pelira::messageFromPage(probe.page)) return probe.fail("the page's own message was dropped");
  if (probe.next != kAttempts.size()) return probe.fail("a message came before the attempts ended");
  probe.pageMessageCounted = true;
  probe.maybeDone();
}

void onForeignMessage(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
  auto& probe = *static_cast<Probe*>(data);
  if (pelira::messageFromPage(probe.foreign)) return probe.fail("another site's message counted");
  probe.foreignMessageDropped = true;
  probe.maybeDone();
}

void onPageLoaded(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& probe = *static_cast<Probe*>(data);
  static bool started = false;
  if (event == WEBKIT_LOAD_FINISHED && !started) {
    started = true;
    probe.tryNext();
  }
}

WebKitWebView* viewWithHandler(GCallback onMessage, Probe& probe) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::pelira", onMessage, &probe);
  webkit_user_content_manager_register_script_message_handler(content, "pelira");
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  g_object_unref(content);
  // The worst case: scripts may open windows without a click.
  webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(view),
                                                                TRUE);
  return view;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::printf("no display\n");
    return 77;
  }
  Probe probe;
  probe.page = viewWithHandler(G_CALLBACK(onPageMessage), probe);
  pelira::keepToPage(probe.page, [&probe](const std::string& what, const std::string& uri) {
    probe.refused(what, uri);
  });
  probe.foreign = viewWithHandler(G_CALLBACK(onForeignMessage), probe);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(probe.page), TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(probe.foreign), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 200);
  gtk_widget_show_all(window);

  g_signal_connect(probe.page, "load-changed", G_CALLBACK(onPageLoaded), &probe);
  webkit_web_view_load_html(probe.page, "<body>probe</body>", kProbePage);
  webkit_web_view_load_html(probe.foreign,
                            "<script>webkit.messageHandlers.pelira.postMessage('foreign')</script>",
                            "https://example.invalid/foreign.html");
  // Only against a hang: everything above settles in well under a second.
  g_timeout_add_seconds(
      120,
      [](gpointer data) {
        auto& p = *static_cast<Probe*>(data);
        p.fail("timed out at attempt " + std::to_string(p.next));
        return G_SOURCE_REMOVE;
      },
      &probe);
  gtk_main();

  if (!probe.failure.empty()) {
    std::printf("FAIL: %s\n", probe.failure.c_str());
    return 1;
  }
  std::printf("probe passed\n");
  return 0;
}
