// Checks the registered schema through the descriptor pool only: this test refers to no
// generated symbol, so it passes only when start-up registration ran.
#include "api/data_plane/v1/schema.h"

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tavix::data_plane_v1 {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;

// The generated pool belongs to the protobuf runtime and lasts as long as the process, so the
// descriptor pointers taken from it below are never freed and can be compared by address.
const DescriptorPool& pool() { return *DescriptorPool::generated_pool(); }

TEST(SchemaTest, RegisteredAtStartUp) {
  EXPECT_TRUE(SchemaRegistered());
  const auto* file = pool().FindFileByName(std::string(kSchemaFile));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->package(), kPackage);
  EXPECT_EQ(file->syntax(), google::protobuf::FileDescriptor::SYNTAX_PROTO3);
  // Counts top-level messages only: the entry type nested in LogEntry is left out. The same 29 is
  // the length of the table in MessagesInFileOrderWithTheirFieldCounts, so adding a message to the
  // schema means changing both.
  EXPECT_EQ(file->message_type_count(), 29);
  EXPECT_EQ(file->enum_type_count(), 0);
}

TEST(SchemaTest, ServiceMethods) {
  const auto* svc = pool().FindServiceByName(std::string(kService));
  ASSERT_NE(svc, nullptr);
  struct M {
    const char* name;
    const char* in;
    const char* out;
    bool server_streaming;
  };
  // In the order the schema declares them, since the loop pairs row i with method i. A reordered
  // service fails here even if no method changed.
  M methods[] = {
      {"OpenTunnel", "OpenTunnelRequest", "OpenTunnelResponse", false},
      {"CloseTunnel", "CloseTunnelRequest", "CloseTunnelResponse", false},
      {"GetTunnelStatus", "GetTunnelStatusRequest", "GetTunnelStatusResponse", false},
      {"GetLatencyStats", "GetLatencyStatsRequest", "GetLatencyStatsResponse", false},
      {"GetPortPoolStatus", "GetPortPoolStatusRequest", "GetPortPoolStatusResponse", false},
      {"ListActiveDeployments", "ListActiveDeploymentsRequest", "ListActiveDeploymentsResponse",
       false},
      {"StreamLogs", "StreamLogsRequest", "LogEntry", true},
      {"ListSessions", "ListSessionsRequest", "ListSessionsResponse", false},
      {"GetRecordingState", "GetRecordingStateRequest", "GetRecordingStateResponse", false},
      {"SendRecordingCommand", "SendRecordingCommandRequest", "SendRecordingCommandResponse",
       false},
      {"SendRTSPReconnectCommand", "SendRTSPReconnectCommandRequest",
       "SendRTSPReconnectCommandResponse", false},
      {"GetDetectionState", "GetDetectionStateRequest", "GetDetectionStateResponse", false},
  };
  // Has to stop the test on a mismatch: a thirteenth method would make the loop read past the last
  // row, methods[11].
  ASSERT_EQ(svc->method_count(), 12);
  for (int i = 0; i < svc->method_count(); ++i) {
    const auto* m = svc->method(i);
    EXPECT_EQ(m->name(), methods[i].name);
    // name() is the short name without the package, so the rows hold "OpenTunnelRequest" rather
    // than "data_plane.v1.OpenTunnelRequest".
    EXPECT_EQ(m->input_type()->name(), methods[i].in) << m->name();
    EXPECT_EQ(m->output_type()->name(), methods[i].out) << m->name();
    EXPECT_EQ(m->server_streaming(), methods[i].server_streaming) << m->name();
    // No column for this one, because no method takes a stream from the client; StreamLogs streams
    // towards the client only.
    EXPECT_FALSE(m->client_streaming()) << m->name();
  }
}

TEST(SchemaTest, MessagesInFileOrderWithTheirFieldCounts) {
  const auto* file = pool().FindFileByName(std::string(kSchemaFile));
  ASSERT_NE(file, nullptr);
  // Each row is a message and its number of fields, in file order. A map counts as one field, so
  // the 6 of LogEntry includes its "fields" map.
  std::vector<std::pair<std::string, int>> want = {
      {"GetRecordingStateRequest", 1},
      {"GetRecordingStateResponse", 5},
      {"SendRecordingCommandRequest", 2},
      {"SendRecordingCommandResponse", 2},
      {"GetDetectionStateRequest", 1},
      {"GetDetectionStateResponse", 4},
      {"OpenTunnelRequest", 2},
      {"OpenTunnelResponse", 2},
      {"CloseTunnelRequest", 1},
      {"CloseTunnelResponse", 0},
      {"GetTunnelStatusRequest", 1},
      {"GetTunnelStatusResponse", 2},
      {"GetLatencyStatsRequest", 1},
      {"GetLatencyStatsResponse", 10},
      {"GetPortPoolStatusRequest", 0},
      {"PortPoolPerDeployment", 2},
      {"GetPortPoolStatusResponse", 5},
      {"ListActiveDeploymentsRequest", 0},
      {"ActiveDeployment", 9},
      {"ListActiveDeploymentsResponse", 1},
      {"StreamLogsRequest", 3},
      {"LogEntry", 6},
      {"ListSessionsRequest", 1},
      {"SessionTunnel", 8},
      {"SessionLatency", 10},
      {"AdminSession", 9},
      {"ListSessionsResponse", 1},
      {"SendRTSPReconnectCommandRequest", 1},
      {"SendRTSPReconnectCommandResponse", 2},
  };
  // Guards want[i] in the loop, which runs to the schema's count and not the table's.
  ASSERT_EQ(file->message_type_count(), static_cast<int>(want.size()));
  for (int i = 0; i < file->message_type_count(); ++i) {
    const Descriptor* d = file->message_type(i);
    EXPECT_EQ(d->name(), want[i].first);
    EXPECT_EQ(d->field_count(), want[i].second) << d->name();
    // The runtime also counts the synthetic oneof it makes for a proto3 "optional" field, so
    // marking a field optional fails here as well as declaring a real oneof.
    EXPECT_EQ(d->oneof_decl_count(), 0) << d->name();
    // Every type, including the map entry, can be found by its full name.
    EXPECT_EQ(pool().FindMessageTypeByName("data_plane.v1." + want[i].first), d);
  }
}

TEST(SchemaTest, FieldDetails) {
  struct F {
    const char* message;
    int number;
    const char* name;
    FieldDescriptor::Type type;
    const char* json;
    bool repeated;
  };
  // A sample of fields across scalar, message and repeated kinds. Message types show only as
  // TYPE_MESSAGE, so a row does not tell which message the field holds.
  F fields[] = {
      {"GetRecordingStateResponse", 5, "disk_free_gb", FieldDescriptor::TYPE_DOUBLE, "diskFreeGb",
       false},
      {"GetDetectionStateResponse", 4, "last_sent_unix", FieldDescriptor::TYPE_INT64,
       "lastSentUnix", false},
      {"ActiveDeployment", 5, "session_id", FieldDescriptor::TYPE_UINT32, "sessionId", false},
      {"GetTunnelStatusResponse", 2, "bytes_relayed", FieldDescriptor::TYPE_UINT64, "bytesRelayed",
       false},
      {"GetPortPoolStatusResponse", 5, "per_deployment", FieldDescriptor::TYPE_MESSAGE,
       "perDeployment", true},
      {"AdminSession", 8, "latency", FieldDescriptor::TYPE_MESSAGE, "latency", false},
      {"AdminSession", 9, "tunnels", FieldDescriptor::TYPE_MESSAGE, "tunnels", true},
      {"LogEntry", 2, "timestamp_ns", FieldDescriptor::TYPE_INT64, "timestampNs", false},
      {"SessionTunnel", 3, "server_port", FieldDescriptor::TYPE_UINT32, "serverPort", false},
      {"StreamLogsRequest", 3, "follow", FieldDescriptor::TYPE_BOOL, "follow", false},
  };
  for (const auto& f : fields) {
    const Descriptor* d = pool().FindMessageTypeByName(std::string("data_plane.v1.") + f.message);
    ASSERT_NE(d, nullptr) << f.message;
    // Looked up by number because the number identifies a field on the wire. A renumbered field
    // then shows up as missing or under another name: if 5 in ActiveDeployment were no longer
    // session_id, the name check below would fail.
    const FieldDescriptor* fd = d->FindFieldByNumber(f.number);
    ASSERT_NE(fd, nullptr) << f.message << "." << f.number;
    EXPECT_EQ(fd->name(), f.name);
    EXPECT_EQ(fd->type(), f.type) << f.name;
    // The JSON name is derived from the field name by dropping each underscore and capitalising
    // the next letter: disk_free_gb gives diskFreeGb.
    EXPECT_EQ(fd->json_name(), f.json);
    EXPECT_EQ(fd->is_repeated(), f.repeated) << f.name;
    // A singular message field such as latency always tracks presence, so it is let through. A
    // scalar such as server_port must not, which means that unset and 0 read the same; declaring
    // it optional would fail here.
    EXPECT_FALSE(fd->has_presence() && !fd->is_repeated() &&
                 fd->type() != FieldDescriptor::TYPE_MESSAGE)
        << f.name << " must have implicit presence";
  }

  const FieldDescriptor* map =
      pool().FindMessageTypeByName("data_plane.v1.LogEntry")->FindFieldByName("fields");
  ASSERT_NE(map, nullptr);
  // A map is stored as a repeated field of a nested entry message, so the plain type and repeated
  // checks above could not tell it from a list of messages.
  EXPECT_TRUE(map->is_map());
  // The entry type's name is generated from the field's: "fields" becomes FieldsEntry, nested in
  // LogEntry. Renaming the field therefore changes this name too.
  EXPECT_EQ(map->message_type()->full_name(), "data_plane.v1.LogEntry.FieldsEntry");
  EXPECT_EQ(map->message_type()->map_key()->type(), FieldDescriptor::TYPE_STRING);
  EXPECT_EQ(map->message_type()->map_value()->type(), FieldDescriptor::TYPE_STRING);
}

}  // namespace
}  // namespace tavix::data_plane_v1
