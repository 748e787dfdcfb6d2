#pragma once
// The web view shows the program's own page and nothing else: it is the one place that
// can call the service, as root. A link, a change of location, a form, a new window or a
// file dropped on the window (which WebKit would open in place) is refused, and a bridge
// message counts only while the view shows the page.

#include <functional>
#include <string>

#include <webkit2/webkit2.h>

namespace pelira {

// Whether uri lies within the page tree (pelira://app/...).
bool isPageAddress(const char* uri);

// Told of each refusal: "navigation to" or "new window for", and the address.
using RefusalNote = std::function<void(const std::string& what, const std::string& uri)>;

// Refuses every navigation of the view, in any of its frames, that leaves the page tree,
// and every new window; `note` (when set) hears of each.
void keepToPage(WebKitWebView* view, RefusalNote note = {});

// Whether a script message the view received came from the page: the view shows the
// page, and keepToPage lets no frame of it show anything else.
bool messageFromPage(WebKitWebView* view);

}  // namespace pelira
