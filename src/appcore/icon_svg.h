// The window's icons as SVG text: 19 line drawings on a 24 x 24 grid, stroked in the colour the
// caller asks for, and the filled play triangle of the action buttons. No icon file is read at
// run time. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tavix::appcore {

// The inner markup of the named icon; empty for a name outside the table.
std::string_view iconInner(std::string_view name);

// The icon names in table order.
std::span<const std::string_view> iconNames();

// "#" and two lower-case hex digits each for red, green and blue: (184, 176, 106) -> "#b8b06a".
std::string hexOf(uint8_t r, uint8_t g, uint8_t b);

// The whole SVG document of an icon stroked in `hex` (width 2, round caps and joins, no fill).
// An unknown name gives a document with nothing inside.
std::string iconSVG(std::string_view name, std::string_view hex);

// The play triangle filled with `hex` on a 10 x 10 grid.
std::string playSVG(std::string_view hex);

// The name under which a rendered icon is cached and shared: "relay-#b8b06a.svg".
std::string iconResourceName(std::string_view name, std::string_view hex);

}  // namespace tavix::appcore
