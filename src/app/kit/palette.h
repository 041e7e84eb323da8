// The window's palette: every screen draws with these colours, by name. All but colTransparent
// are opaque.
#pragma once

#include <QColor>

namespace tavix::app {

inline constexpr QColor colAppBg{19, 19, 24};        // window background
inline constexpr QColor colSurface{27, 27, 33};      // card surfaces
inline constexpr QColor colSurface2{34, 34, 42};     // buttons, menus, overlays, active pill
inline constexpr QColor colInput{14, 14, 18};        // input fields, drop zones
inline constexpr QColor colLine{42, 42, 50};         // separators, card borders
inline constexpr QColor colLine2{56, 56, 65};        // input borders, stronger outlines
inline constexpr QColor colConsole{12, 12, 16};      // console background
inline constexpr QColor colT1{237, 237, 240};        // primary text
inline constexpr QColor colT2{166, 166, 174};        // secondary text
inline constexpr QColor colT3{113, 113, 123};        // tertiary text, placeholders
inline constexpr QColor colT4{76, 76, 86};           // disabled text, time stamps
inline constexpr QColor colOlive{184, 176, 106};     // accent
inline constexpr QColor colSage{122, 166, 146};      // information
inline constexpr QColor colGreen{90, 154, 108};      // success, live
inline constexpr QColor colAmber{204, 154, 68};      // warning
inline constexpr QColor colDanger{199, 106, 106};    // error
inline constexpr QColor colDarkInk{13, 13, 14};      // text on the accent colour
inline constexpr QColor colTransparent{0, 0, 0, 0};  // fully transparent fills

// `c` with its red, green and blue kept and alpha replaced.
inline QColor withAlpha(QColor c, int alpha) {
  c.setAlpha(alpha);
  return c;
}

}  // namespace tavix::app
