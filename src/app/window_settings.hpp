#pragma once
// How the installer window looks, for whichever shell opens it.

#include <cstdint>
#include <string_view>

namespace pelira {

struct WindowSettings {
  std::string_view title;
  int width;
  int height;
  bool frameless;  // the page draws its own title area, drag region and buttons
  bool resizable;
  bool alwaysOnTop;
  std::uint8_t backgroundRed, backgroundGreen, backgroundBlue, backgroundAlpha;
};

inline constexpr WindowSettings kInstallerWindow{
    .title = "Pelira云控制台",
    .width = 888,
    .height = 654,
    .frameless = true,
    .resizable = true,
    .alwaysOnTop = false,
    .backgroundRed = 255,
    .backgroundGreen = 255,
    .backgroundBlue = 255,
    .backgroundAlpha = 255,  // opaque: no flash of the desktop before the page paints
};

}  // namespace pelira
