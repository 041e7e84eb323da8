// Parsers of the companion radio's structured responses and node keys. The frame decoder
// (frame_record.h) calls them once per frame; everything else reads the records it keeps.
//
// Every parser takes the whole payload including the code byte and checks each length it
// reads: a short or malformed payload gives a zero record (or nothing), never a read past the
// end. Pure, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "sensormesh/bytes.h"

namespace tavix::sensormesh {

// Advert types: a contact's Type, a node's AdvType.
constexpr uint8_t advTypeChat = 1;
constexpr uint8_t advTypeRepeater = 2;
constexpr uint8_t advTypeRoom = 3;
constexpr uint8_t advTypeSensor = 4;

// The node key: the first 3 bytes as 6 lower-case hexadecimal digits (fewer when fewer bytes
// are given).
std::string nodeKey(std::span<const uint8_t> bytes);

struct SelfInfo {
  uint8_t AdvType = 0;
  PublicKey PubKey{};
  double Lat = 0, Lon = 0;  // degrees
  double FreqMHz = 0, BWkHz = 0;
  uint8_t SF = 0, CR = 0;
  int8_t PowerDBM = 0;
  std::string Name;

  std::string PubPrefix() const { return nodeKey(PubKey); }
};

struct DeviceInfo {
  uint8_t FwVer = 0;
  int MaxContacts = 0, MaxChannels = 0;
  std::string Build, Model, Ver;
};

struct Contact {
  PublicKey PubKey{};
  bool HasKey = false;  // the payload reached the whole key; a zero key names no node
  std::string Name;
  double Lat = 0, Lon = 0;  // degrees
  uint8_t Type = 0;         // advert type

  std::string PubPrefix() const { return nodeKey(PubKey); }
};

struct ChannelData {
  double SNR = 0;
  uint8_t Channel = 0;
  uint16_t DataType = 0;
  Bytes Payload;
};

// Nothing under 58 bytes.
std::optional<SelfInfo> ParseSelfInfo(std::span<const uint8_t> p);
// Only FwVer unless the firmware is version 3 or later and the payload has 80 bytes.
DeviceInfo ParseDeviceInfo(std::span<const uint8_t> p);
// For CONTACT and NEW_ADVERT: fields are filled as far as the payload reaches; the name and
// position are read from its end.
Contact ParseContact(std::span<const uint8_t> p);
// A zero record under 9 bytes; an empty Payload when the announced length runs past the end.
ChannelData ParseChannelData(std::span<const uint8_t> p);

// The bytes up to the first zero byte (all when there is none), white space trimmed.
std::string cstr(std::span<const uint8_t> b);

}  // namespace tavix::sensormesh
