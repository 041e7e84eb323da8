/*
 * Reads radio payloads by byte offset, with a size check ahead of each group of reads, into
 * records whose defaults stand for whatever was not reached. Numbers are little-endian, and text
 * fields share one routine that cuts and trims them.
 */
#include "sensormesh/parse.h"

#include <algorithm>

#include "base/byte_order.h"
#include "base/crypto.h"

namespace tavix::sensormesh {
namespace {

double degrees1e6(std::span<const uint8_t> p, size_t at) {
  return base::LoadLE<int32_t>(p, at) / 1e6;
}

bool isSpace(char c) {
  // A fixed ASCII set, so the locale plays no part and negative char values are simply not white
  // space.
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::string nodeKey(std::span<const uint8_t> bytes) {
  return base::HexEncode(bytes.first(std::min<size_t>(3, bytes.size())));
}

std::string cstr(std::span<const uint8_t> b) {
  auto end = std::find(b.begin(), b.end(), uint8_t{0});
  std::string s(b.begin(), end);
  size_t first = 0, last = s.size();
  while (first < last && isSpace(s[first])) ++first;
  while (last > first && isSpace(s[last - 1])) --last;
  return s.substr(first, last - first);
}

std::optional<SelfInfo> ParseSelfInfo(std::span<const uint8_t> p) {
  if (p.size() < 58) return std::nullopt;
  SelfInfo s;
  s.AdvType = p[1];
  // The byte is signed: 0xFD is -3, not 253.
  s.PowerDBM = static_cast<int8_t>(p[2]);
  std::copy_n(p.begin() + 4, 32, s.PubKey.begin());
  s.Lat = degrees1e6(p, 36);
  s.Lon = degrees1e6(p, 40);
  s.FreqMHz = base::LoadLE<uint32_t>(p, 48) / 1000.0;
  s.BWkHz = base::LoadLE<uint32_t>(p, 52) / 1000.0;
  s.SF = p[56];
  s.CR = p[57];
  if (p.size() > 58) s.Name = cstr(p.subspan(58));
  return s;
}

DeviceInfo ParseDeviceInfo(std::span<const uint8_t> p) {
  DeviceInfo d;
  if (p.size() < 2) return d;
  d.FwVer = p[1];
  if (d.FwVer < 3 || p.size() < 80) return d;
  // The byte holds half the count: 50 gives 100, and 255 gives 510, which the int field can hold.
  d.MaxContacts = p[2] * 2;
  d.MaxChannels = p[3];
  d.Build = cstr(p.subspan(8, 12));
  d.Model = cstr(p.subspan(20, 40));
  d.Ver = cstr(p.subspan(60, 20));
  return d;
}

Contact ParseContact(std::span<const uint8_t> p) {
  Contact c;
  if (p.empty()) return c;
  auto d = p.subspan(1);
  size_t n = d.size();
  if (n >= 32) {
    std::copy_n(d.begin(), 32, c.PubKey.begin());
    c.HasKey = true;
  }
  if (n >= 33) c.Type = d[32];
  if (n >= 48) {
    // Counted back from the end because the part before the name varies in length. With n = 100
    // the name starts at 52, the latitude at 88 and the longitude at 92.
    c.Name = cstr(d.subspan(n - 48, 32));
    c.Lat = degrees1e6(d, n - 12);
    c.Lon = degrees1e6(d, n - 8);
  }
  return c;
}

ChannelData ParseChannelData(std::span<const uint8_t> p) {
  ChannelData c;
  if (p.size() < 9) return c;
  c.SNR = static_cast<int8_t>(p[1]) * 0.25;
  c.Channel = p[4];
  c.DataType = base::LoadLE<uint16_t>(p, 6);
  size_t len = p[8];
  // A length past the end drops the payload whole, while the fields read above keep their values.
  if (p.size() >= 9 + len) c.Payload.assign(p.begin() + 9, p.begin() + 9 + len);
  return c;
}

}  // namespace tavix::sensormesh
