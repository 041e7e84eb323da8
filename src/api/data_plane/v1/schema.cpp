#include "api/data_plane/v1/schema.h"

#include <google/protobuf/descriptor.h>

#include <string>

namespace tavix::data_plane_v1 {

bool SchemaRegistered() {
  // Looks the file up by name only, so that calling this does not itself pull the generated
  // code into a program.
  return google::protobuf::DescriptorPool::generated_pool()->FindFileByName(
             std::string(kSchemaFile)) != nullptr;
}

}  // namespace tavix::data_plane_v1
