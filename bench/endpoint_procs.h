// The processes of the relay chain benchmark: each hop of a chain runs in a child process of its
// own, so that its CPU time can be read from the kernel apart from the others.
//
// Children are forked before the parent starts any thread. Each one waits for a single line of
// parameters on a pipe, runs until the parent closes that pipe (or exits), then ends. Start
// failures are reported on the child's standard error; the parent notices them as a chain that
// carries nothing.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace tavix::bench {

enum class Role { Proxy, Client, PlainForwarder };

class EndpointProcess {
 public:
  // Forks the child. Call before any thread exists.
  explicit EndpointProcess(Role role);
  // Closes the pipe and reaps the child.
  ~EndpointProcess();
  EndpointProcess(const EndpointProcess&) = delete;
  EndpointProcess& operator=(const EndpointProcess&) = delete;

  // Hands the child its parameters, one line of space-separated words:
  //   Proxy:          <relay host:port> <session id> <api key> <sink port>
  //                   [<MAVLink listen port> <drone MAVLink port>]
  //   Client:         <relay host:port> <session id> <api key> <rtsp listen port>
  //                   [<MAVLink listen port> <GCS MAVLink port>]
  // A sink port of 0 runs the proxy without the RTP sink; MAVLink ports of 0 (or none) leave
  // MAVLink on a port of the system's choosing with nowhere to send.
  //   PlainForwarder: <listen port> <next port>
  bool Configure(const std::string& line);

  pid_t pid() const { return pid_; }
  // CPU time of every thread of the child so far, in nanoseconds (0 when unreadable).
  uint64_t CPUTimeNanos() const;
  // Heap allocations the child has made so far (through operator new), read from a counter it
  // keeps in memory shared with the parent.
  uint64_t Allocations() const;

 private:
  pid_t pid_ = -1;
  int fd_ = -1;                                   // write end of the parameter pipe
  std::atomic<uint64_t>* allocations_ = nullptr;  // in a shared page, mapped before the fork
};

}  // namespace tavix::bench
