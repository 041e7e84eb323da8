// The tabs of the signed-in shell and their keys. The key text names a tab where one is read from
// outside (the screenshot mode's TAVIX_GUI_SCREENSHOT_TAB) and in the tab items' object names; the
// program itself only compares the enum. Pure functions, any thread.
#pragma once

#include <optional>
#include <string_view>

namespace tavix::appcore {

enum class TabKey { kRelay, kMesh, kSim };

// "relay", "mesh" or "sim".
std::string_view tabKeyText(TabKey key);

// The tab a key text names, matched exactly; none for any other text.
std::optional<TabKey> parseTabKey(std::string_view text);

}  // namespace tavix::appcore
