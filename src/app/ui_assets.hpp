#pragma once
// The installer page tree (everything under ui/), compiled into the program at build time.

#include <string_view>

namespace pelira {

struct UiAsset {
  std::string_view bytes;     // the file's exact content
  std::string_view mimeType;  // Content-Type to serve it with, e.g. "text/html; charset=utf-8"
};

// The embedded file at `path`, relative to the page folder and without a leading slash
// ("index.html", "assets/logo-4da062.png"); nullptr when there is none.
const UiAsset* findUiAsset(std::string_view path);

}  // namespace pelira
