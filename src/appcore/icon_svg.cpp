#include "appcore/icon_svg.h"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace tavix::appcore {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kIcons = {{
    {"relay", R"(<circle cx="5" cy="12" r="2.4"/><circle cx="19" cy="12" r="2.4"/>)"
              R"(<path d="M7.4 12h9.2"/><path d="M9.2 8.5a5 5 0 0 1 0 7"/>)"
              R"(<path d="M14.8 8.5a5 5 0 0 0 0 7"/>)"},
    {"beaker",
     R"(<path d="M9 3h6"/><path d="M10 3v6.5l-4.7 8.4A2 2 0 0 0 7 21h10a2 2 0 0 0 1.7-3.1L14 9.5V3"/>)"
     R"(<path d="M7.5 14h9"/>)"},
    {"drone", R"(<circle cx="12" cy="12" r="2.2"/>)"
              R"(<path d="M12 9.8V6.5M12 14.2v3.3M9.8 12H6.5M14.2 12h3.3"/>)"
              R"(<circle cx="5" cy="5" r="2.3"/><circle cx="19" cy="5" r="2.3"/>)"
              R"(<circle cx="5" cy="19" r="2.3"/><circle cx="19" cy="19" r="2.3"/>)"},
    {"monitor",
     R"(<rect x="2.5" y="4" width="19" height="13" rx="2"/><path d="M12 17v4M8.5 21h7"/>)"
     R"(<polyline points="7 9.5 9 11.5 7 13.5"/><path d="M12.5 13.5h4"/>)"},
    {"chevron", R"(<polyline points="6 9 12 15 18 9"/>)"},
    {"check", R"(<polyline points="5 12 10 17 19 7"/>)"},
    {"user", R"(<circle cx="12" cy="8" r="4"/><path d="M5 21a7 7 0 0 1 14 0"/>)"},
    {"rotateleft",
     R"(<polyline points="1 4 1 10 7 10"/><path d="M3.51 15A9 9 0 1 0 5.64 5.64L1 10"/>)"},
    {"rotateright",
     R"(<polyline points="23 4 23 10 17 10"/><path d="M20.49 15A9 9 0 1 1 18.36 5.64L23 10"/>)"},
    {"refresh",
     R"(<path d="M21 12a9 9 0 1 1-2.64-6.36L21 9"/><polyline points="21 4 21 9 16 9"/>)"},
    {"buoy", R"(<circle cx="12" cy="7.5" r="2.6"/><path d="M12 10.1V18M8 18h8"/>)"
             R"(<path d="M6 8a6 6 0 0 1 12 0"/>)"},
    {"usb", R"(<path d="M12 21v-8M8 9V4M16 9V4"/><path d="M6.5 9h11v3a5.5 5.5 0 0 1-11 0z"/>)"},
    {"cloud", R"(<path d="M7 18a4 4 0 0 1 0-8 6 6 0 0 1 11.3 1.5A3.4 3.4 0 0 1 16.5 18z"/>)"},
    {"broadcast",
     R"(<circle cx="12" cy="12" r="1.7"/><path d="M8.46 8.46a5 5 0 0 0 0 7.08"/>)"
     R"(<path d="M15.54 8.46a5 5 0 0 1 0 7.08"/><path d="M5.64 5.64a9 9 0 0 0 0 12.72"/>)"
     R"(<path d="M18.36 5.64a9 9 0 0 1 0 12.72"/>)"},
    {"thermo", R"(<path d="M10 14.6V7a2 2 0 0 1 4 0v7.6a3.5 3.5 0 1 1-4 0z"/>)"},
    {"droplet", R"(<path d="M12 3.2l-4.9 8.3a5.5 5.5 0 1 0 9.8 0z"/>)"},
    {"gauge", R"(<path d="M4.5 17.5a8 8 0 1 1 15 0"/><path d="M12 17.5l3.5-4.4"/>)"
              R"(<circle cx="12" cy="17.5" r="1.1"/>)"},
    {"warn", R"(<polygon points="12 3 21.5 19.5 2.5 19.5"/><path d="M12 10v4"/>)"
             R"(<path d="M12 17.5h.01"/>)"},
    {"wave", R"(<path d="M2 9q3-4 6 0t6 0 6 0"/><path d="M2 15q3-4 6 0t6 0 6 0"/>)"},
}};

const std::array<std::string_view, 19> kNames = [] {
  std::array<std::string_view, 19> names{};
  for (size_t i = 0; i < kIcons.size(); ++i) names[i] = kIcons[i].first;
  return names;
}();

}  // namespace

std::string_view iconInner(std::string_view name) {
  for (const auto& [key, inner] : kIcons) {
    if (key == name) return inner;
  }
  return {};
}

std::span<const std::string_view> iconNames() { return kNames; }

std::string hexOf(uint8_t r, uint8_t g, uint8_t b) {
  return fmt::format("#{:02x}{:02x}{:02x}", r, g, b);
}

std::string iconSVG(std::string_view name, std::string_view hex) {
  return fmt::format(
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="{}" )"
      R"(stroke-width="2" stroke-linecap="round" stroke-linejoin="round">{}</svg>)",
      hex, iconInner(name));
}

std::string playSVG(std::string_view hex) {
  return fmt::format(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10">)"
                     R"(<polygon points="2,1 9,5 2,9" fill="{}"/></svg>)",
                     hex);
}

std::string iconResourceName(std::string_view name, std::string_view hex) {
  return fmt::format("{}-{}.svg", name, hex);
}

}  // namespace tavix::appcore
