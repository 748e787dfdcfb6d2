#include "shell/gtk/page_navigation.hpp"

#include <string_view>

#include "shell/gtk/page_scheme.hpp"

namespace pelira {
namespace {

const char* requestUri(WebKitPolicyDecision* decision) {
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  return request ? webkit_uri_request_get_uri(request) : nullptr;
}

void tell(gpointer note, const char* what, const char* uri) {
  const auto& told = *static_cast<RefusalNote*>(note);
  if (told) told(what, uri ? uri : "");
}

void releaseNote(gpointer note, GClosure*) {
  delete static_cast<RefusalNote*>(note);
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer note) {
  const char* what = nullptr;
  const char* uri = nullptr;
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
      uri = requestUri(decision);
      if (isPageAddress(uri)) return FALSE;
      what = "navigation to";
      break;
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      uri = requestUri(decision);
      what = "new window for";
      break;
    default:
      return FALSE;  // responses to what was let through
  }
  webkit_policy_decision_ignore(decision);
  tell(note, what, uri);
  return TRUE;
}

// No window of the page's own: a page that asks for one gets none.
GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer note) {
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  tell(note, "new window for", request ? webkit_uri_request_get_uri(request) : nullptr);
  return nullptr;
}

}  // namespace

bool isPageAddress(const char* uri) {
  if (uri == nullptr) return false;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  const bool ours = scheme != nullptr && std::string_view(scheme) == kPageScheme &&
                    host != nullptr && std::string_view(host) == "app" &&
                    g_uri_get_userinfo(parsed) == nullptr && g_uri_get_port(parsed) == -1;
  g_uri_unref(parsed);
  return ours;
}

void keepToPage(WebKitWebView* view, RefusalNote note) {
  g_signal_connect_data(view, "decide-policy", G_CALLBACK(onDecidePolicy), new RefusalNote(note),
                        releaseNote, static_cast<GConnectFlags>(0));
  g_signal_connect_data(view, "create", G_CALLBACK(onCreate), new RefusalNote(std::move(note)),
                        releaseNote, static_cast<GConnectFlags>(0));
}

bool messageFromPage(WebKitWebView* view) {
  return view != nullptr && isPageAddress(webkit_web_view_get_uri(view));
}

}  // namespace pelira
