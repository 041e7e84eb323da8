/*
 * Maps the link state, the number of sensors heard and the cloud flag to class names and a
 * coloured caption, and a station's class name to its four colours. The functions keep no state,
 * so equal inputs give equal results.
 */
#include "appcore/mesh_link_strip.h"

#include <fmt/format.h>

namespace tavix::appcore {

meshLinkClasses meshLinkClassesFor(meshConn state, int heard, bool cloud) {
  if (state == meshConn::kConnected) {
    const bool sensors = heard > 0;
    // Sensors and cloud are judged separately: with 0 heard and the cloud up, the stations read
    // idle, here, active and the second set reads wait, ok.
    return {{sensors ? "active" : "idle", sensors ? "active" : "here", cloud ? "active" : "here"},
            {sensors ? "ok" : "wait", cloud ? "ok" : "wait"}};
  }
  if (state == meshConn::kSearching) return {{"idle", "here", "off"}, {"wait", "down"}};
  // Dark as soon as the link is not plainly up or being looked for.
  return {{"off", "off", "off"}, {"down", "down"}};
}

meshCaption meshPathCaption(meshConn state, int heard, bool cloud) {
  if (state == meshConn::kConnected) {
    const std::string cloudPart = cloud ? "syncing to cloud" : "cloud sync pending";
    const std::string color = cloud ? "colGreen" : "colAmber";
    // The colour follows the cloud alone, so a caption with no sensors heard can still be green.
    if (heard < 1) return {"No mesh sensors heard yet · " + cloudPart, color};
    return {fmt::format("Hearing {} {} over LoRa · {}", heard,
                        heard == 1 ? "mesh sensor" : "mesh sensors", cloudPart),
            color};
  }
  if (state == meshConn::kSearching)
    return {"Looking for the companion gateway on USB…", "colAmber"};
  return {"Gateway offline — mesh unavailable until reconnected", "colDanger"};
}

meshStationStyle meshStationStyleFor(std::string_view cls) {
  if (cls == "off") return {"colSurface2", "colLine2", "colT4", "colT4"};
  if (cls == "here") return {"#242218", "colOlive", "colOlive", "colT1"};
  if (cls == "active") return {"#18241c", "colGreen", "colGreen", "colT2"};
  // "idle" ends up here, as does any unknown class; it differs from "off" only in using colT3 in
  // place of colT4.
  return {"colSurface2", "colLine2", "colT3", "colT3"};
}

}  // namespace tavix::appcore
