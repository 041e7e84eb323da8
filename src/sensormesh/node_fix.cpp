/*
 * Turns a decoded frame into a node's position, trying the contact record the frame itself carries
 * before asking the caller's lookup about a bare advert's key.
 */
#include "sensormesh/node_fix.h"

#include <variant>

namespace tavix::sensormesh {

std::optional<NodeFix> ContactFix(const Frame& f) {
  if (f.Type != pktNewAdvert) return std::nullopt;
  const auto* c = std::get_if<Contact>(&f.Record);
  // Only exactly 0,0 counts as no position; one zero coordinate still gives a fix.
  if (!c || (c->Lat == 0 && c->Lon == 0)) return std::nullopt;
  return NodeFix{c->PubPrefix(), c->Lat, c->Lon, c->Type};
}

std::optional<NodeFix> AdvertLocation(const Frame& f, const PositionLookup& lookup) {
  if (auto fix = ContactFix(f)) return fix;
  const auto* advert = std::get_if<AdvertHeard>(&f.Record);
  if (!advert || !lookup) return std::nullopt;
  auto pos = lookup(advert->Key);
  if (!pos) return std::nullopt;
  return NodeFix{advert->Key, pos->Lat, pos->Lon, pos->AdvType};
}

}  // namespace tavix::sensormesh
