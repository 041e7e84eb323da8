// The control payloads the proxy writes by hand (protocol/payloads.h) carry what the relay serves
// in its data-plane messages. This checks, through the registered schema, that each mirrored
// field still has the schema's name, number and a type the hand-written one fits in, and that
// every other field of those messages is one only the relay knows, so neither side can drift
// alone.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "protocol/payloads.h"

namespace tavix::data_plane_v1 {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;

// The schema types a hand-written C++ type fits in without loss: unsigned integers up to 32 bits
// widen to uint32, and a one-byte value may be a flag carried as bool.
template <class T>
std::set<FieldDescriptor::Type> CarriedAs() {
  if constexpr (std::is_same_v<T, bool>) return {FieldDescriptor::TYPE_BOOL};
  if constexpr (std::is_same_v<T, double>) return {FieldDescriptor::TYPE_DOUBLE};
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    return {FieldDescriptor::TYPE_STRING};
  }
  if constexpr (std::is_same_v<T, uint8_t>) {
    return {FieldDescriptor::TYPE_UINT32, FieldDescriptor::TYPE_BOOL};
  }
  if constexpr (std::is_same_v<T, uint16_t> || std::is_same_v<T, uint32_t>) {
    return {FieldDescriptor::TYPE_UINT32};
  }
  if constexpr (std::is_same_v<T, uint64_t>) return {FieldDescriptor::TYPE_UINT64};
  if constexpr (std::is_same_v<T, int64_t>) return {FieldDescriptor::TYPE_INT64};
  return {};
}

// "LastSentUnix" -> "last_sent_unix", "TunnelID" -> "tunnel_id".
std::string SnakeCase(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    const bool upper = std::isupper(static_cast<unsigned char>(name[i]));
    const bool wordStart =
        upper && i > 0 &&
        (std::islower(static_cast<unsigned char>(name[i - 1])) ||
         (i + 1 < name.size() && std::islower(static_cast<unsigned char>(name[i + 1]))));
    if (wordStart) out += '_';
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
  }
  return out;
}

template <class F>
struct ParamsOf;
template <class R, class... A>
struct ParamsOf<R (*)(A...)> {
  using type = std::tuple<std::remove_cvref_t<A>...>;
};

// One hand-written field and the schema field it mirrors.
struct Mirror {
  std::string cxx;        // the record member, or the serialiser's parameter
  std::string protoName;  // the schema's name for it
  int number;
  std::set<FieldDescriptor::Type> carriedAs;
};

template <class T>
Mirror Field(std::string cxx, std::string protoName, int number) {
  return {std::move(cxx), std::move(protoName), number, CarriedAs<std::remove_cvref_t<T>>()};
}

// A record member whose schema name is its own in snake case.
#define MEMBER(Record, Member, Number) \
  Field<decltype(protocol::Record::Member)>(#Record "::" #Member, SnakeCase(#Member), Number)
// A record member the schema names more exactly (the kind of value, or without the record's
// own prefix).
#define MEMBER_AS(Record, Member, ProtoName, Number) \
  Field<decltype(protocol::Record::Member)>(#Record "::" #Member, ProtoName, Number)
// Parameter `Index` of a serialiser that takes the fields one by one (parameters have no names a
// program can read: the schema's name is given).
#define PARAM(Function, Index, ProtoName, Number)                                    \
  Field<std::tuple_element_t<Index, ParamsOf<decltype(&protocol::Function)>::type>>( \
      #Function "#" #Index, ProtoName, Number)

struct MirroredMessage {
  std::string message;
  std::vector<Mirror> fields;
  std::set<std::string> relayOnly;  // the schema's fields no payload carries
};

TEST(PayloadsMirror, HandWrittenPayloadsMatchTheSchema) {
  const std::vector<MirroredMessage> mirrored = {
      {"GetDetectionStateResponse",
       {MEMBER_AS(DetectionStatus, Reason, "reason_code", 2),
        MEMBER(DetectionStatus, FramesSent, 3), MEMBER(DetectionStatus, LastSentUnix, 4)},
       {"present"}},
      {"GetRecordingStateResponse",
       {PARAM(SerializeRecordingStatusFull, 0, "active", 1),
        PARAM(SerializeRecordingStatusFull, 1, "filename", 2),
        PARAM(SerializeRecordingStatusFull, 2, "reason", 4),
        PARAM(SerializeRecordingStatusFull, 3, "disk_free_gb", 5)},
       {"started_at"}},
      {"SessionTunnel",
       {MEMBER_AS(OpenTunnelPayload, TunnelID, "id", 1), MEMBER(OpenTunnelPayload, Type, 2),
        MEMBER(OpenTunnelPayload, ServerPort, 3)},
       {"state", "bytes_in", "bytes_out", "pkts_in", "pkts_out"}},
  };
  const DescriptorPool& pool = *DescriptorPool::generated_pool();
  for (const auto& m : mirrored) {
    const Descriptor* d = pool.FindMessageTypeByName("data_plane.v1." + m.message);
    ASSERT_NE(d, nullptr) << m.message;
    std::set<std::string> seen;
    for (const auto& f : m.fields) {
      ASSERT_FALSE(f.carriedAs.empty()) << f.cxx << ": no schema type carries its C++ type";
      const FieldDescriptor* fd = d->FindFieldByNumber(f.number);
      ASSERT_NE(fd, nullptr) << m.message << " has no field " << f.number << " for " << f.cxx;
      EXPECT_EQ(fd->name(), f.protoName) << f.cxx;
      EXPECT_TRUE(f.carriedAs.contains(fd->type()))
          << f.cxx << " does not fit in " << m.message << "." << fd->name() << " ("
          << fd->type_name() << ")";
      EXPECT_FALSE(fd->is_repeated()) << f.cxx;
      seen.insert(fd->name());
    }
    for (int i = 0; i < d->field_count(); ++i) {
      const std::string& name = d->field(i)->name();
      EXPECT_TRUE(seen.contains(name) || m.relayOnly.contains(name))
          << m.message << "." << name << " is neither carried by a payload nor the relay's own";
    }
    for (const auto& name : m.relayOnly) {
      EXPECT_NE(d->FindFieldByName(name), nullptr) << m.message << "." << name;
    }
  }
}

}  // namespace
}  // namespace tavix::data_plane_v1
