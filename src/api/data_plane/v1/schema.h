// Names of the relay server's data-plane administration schema.
//
// The schema's message types are registered with the protobuf runtime when a program that links
// tavix_data_plane_v1_registered starts; nothing in the program builds, sends or serves them.
// Pure functions; any thread.
#pragma once

#include <string_view>

namespace tavix::data_plane_v1 {

inline constexpr std::string_view kSchemaFile = "data_plane/v1/data_plane.proto";
inline constexpr std::string_view kPackage = "data_plane.v1";
inline constexpr std::string_view kService = "data_plane.v1.DataPlaneService";

// True when the schema file is in the generated descriptor pool, i.e. the program was linked so
// that its registration ran at start-up.
bool SchemaRegistered();

}  // namespace tavix::data_plane_v1
