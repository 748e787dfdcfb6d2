#pragma once
// The host's defaults, told to the page before its scripts run, so that the values it
// falls back on are this host's own and never another system's.

#include <string>
#include <string_view>

namespace pelira {

struct PageDefaults {
  std::string appPath;  // the working directory when the user names none
};

// Script source that sets window.PeliraHostDefaults; safe inside a <script> element.
std::string pageDefaultsScript(const PageDefaults& defaults);

// The page's HTML with that script in its own element where the page marks the place
// (kPageDefaultsMarker), ahead of the page's scripts, with `nonce` on the element when one
// is given (the page's policy lets only that inline script run). A page without the mark
// is returned as it is.
std::string withPageDefaults(std::string_view html, const PageDefaults& defaults,
                             std::string_view nonce = {});

inline constexpr std::string_view kPageDefaultsMarker = "<!-- host defaults -->";

}  // namespace pelira
