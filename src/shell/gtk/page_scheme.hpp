#pragma once
// The embedded page tree served to the web view under its own URI scheme.

#include <webkit2/webkit2.h>

namespace pelira {

inline constexpr const char* kPageScheme = "pelira";
inline constexpr const char* kPageUrl = "pelira://app/index.html";

// Registers the scheme on the context: pelira://app/<path> answers the embedded file at
// <path> with its type, anything else fails as not found.
void registerPageScheme(WebKitWebContext* context);

}  // namespace pelira
