#include "shell/gtk/page_scheme.hpp"

#include <string>

#include "app/ui_assets.hpp"
#include "shell/page_headers.hpp"

namespace pelira {
namespace {

void failRequest(WebKitURISchemeRequest* request, const std::string& what) {
  GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", what.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// The asset path of a pelira://app/<path> address, "" when it names none.
std::string assetPath(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GUri* parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr;
  if (parsed == nullptr) return {};
  std::string path;
  const char* host = g_uri_get_host(parsed);
  if (host != nullptr && std::string(host) == "app") {
    path = g_uri_get_path(parsed);  // already percent-decoded
    if (path.starts_with('/')) path.erase(0, 1);
    if (path.empty()) path = "index.html";
  }
  g_uri_unref(parsed);
  return path;
}

void servePageRequest(WebKitURISchemeRequest* request, gpointer) {
  try {
    const std::string path = assetPath(request);
    const UiAsset* asset = path.empty() ? nullptr : findUiAsset(path);
    if (asset == nullptr) {
      const char* uri = webkit_uri_scheme_request_get_uri(request);
      failRequest(request, std::string("not found: ") + (uri ? uri : ""));
      return;
    }
    // The bytes live in the program image for its whole life: no copy, nothing to free.
    GInputStream* stream = g_memory_input_stream_new_from_data(
        asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
    webkit_uri_scheme_response_set_content_type(response, std::string(asset->mimeType).c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    // The same policy as in a browser: the defaults come as a user script, not inline.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : pageSecurityHeaders()) {
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    soup_message_headers_set_content_type(headers, std::string(asset->mimeType).c_str(), nullptr);
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes them
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  } catch (...) {
    failRequest(request, "page request failed");
  }
}

}  // namespace

void registerPageScheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kPageScheme, servePageRequest, nullptr, nullptr);
  // The page is ours and local: treat it like a secure origin.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
}

}  // namespace pelira
