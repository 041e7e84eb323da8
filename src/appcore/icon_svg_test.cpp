#include "appcore/icon_svg.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tavix::appcore {
namespace {

TEST(IconSVG, DocumentText) {
  EXPECT_EQ(iconSVG("check", "#b8b06a"),
            R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" )"
            R"(stroke="#b8b06a" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">)"
            R"(<polyline points="5 12 10 17 19 7"/></svg>)");
  EXPECT_EQ(playSVG("#0d0d0e"), R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10">)"
                                R"(<polygon points="2,1 9,5 2,9" fill="#0d0d0e"/></svg>)");
  EXPECT_EQ(iconResourceName("relay", "#b8b06a"), "relay-#b8b06a.svg");
}

TEST(IconSVG, UnknownNameIsAnEmptyDrawing) {
  EXPECT_EQ(iconInner("nope"), "");
  const std::string doc = iconSVG("nope", "#ffffff");
  EXPECT_TRUE(doc.ends_with(R"(stroke-linejoin="round"></svg>)")) << doc;
}

TEST(IconSVG, TableHoldsTheNineteenNamedLineDrawings) {
  const std::set<std::string> want = {"relay",   "beaker", "drone",      "monitor",     "chevron",
                                      "check",   "user",   "rotateleft", "rotateright", "refresh",
                                      "buoy",    "usb",    "cloud",      "broadcast",   "thermo",
                                      "droplet", "gauge",  "warn",       "wave"};
  std::set<std::string> got;
  for (std::string_view name : iconNames()) {
    got.emplace(name);
    const std::string_view inner = iconInner(name);
    EXPECT_FALSE(inner.empty()) << name;
    // Colour, width and fill come from the document; a drawing carries none of its own.
    EXPECT_EQ(inner.find("stroke"), std::string_view::npos) << name;
    EXPECT_EQ(inner.find("fill"), std::string_view::npos) << name;
  }
  EXPECT_EQ(got, want);
}

TEST(IconSVG, HexOf) {
  EXPECT_EQ(hexOf(184, 176, 106), "#b8b06a");
  EXPECT_EQ(hexOf(0, 0, 0), "#000000");
  EXPECT_EQ(hexOf(255, 10, 1), "#ff0a01");
}

}  // namespace
}  // namespace tavix::appcore
