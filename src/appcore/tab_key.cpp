#include "appcore/tab_key.h"

namespace tavix::appcore {

std::string_view tabKeyText(TabKey key) {
  switch (key) {
    case TabKey::kMesh:
      return "mesh";
    case TabKey::kSim:
      return "sim";
    case TabKey::kRelay:
      break;
  }
  return "relay";
}

std::optional<TabKey> parseTabKey(std::string_view text) {
  for (TabKey key : {TabKey::kRelay, TabKey::kMesh, TabKey::kSim}) {
    if (text == tabKeyText(key)) return key;
  }
  return std::nullopt;
}

}  // namespace tavix::appcore
