// BatchSender: datagrams gathered for one connected UDP socket and sent together, with as few
// system calls as the socket manages (UDPSocket::SendMany), in the order they were queued.
//
// A datagram is queued either by reference (its bytes must stay valid until the next Send) or as
// a copy, kept in a buffer the sender reuses: once the buffers have grown to a batch's size,
// queueing and sending allocate nothing.
//
// Threads: one task at a time. Nothing fails: a datagram the socket refuses is dropped and the
// rest still go, as single sends would have done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/net.h"

namespace tavix::clientrun {

class BatchSender {
 public:
  // Queues `datagram` itself: its bytes are read by Send.
  void Queue(std::span<const uint8_t> datagram);
  // Queues a copy of `datagram`.
  void QueueCopy(std::span<const uint8_t> datagram);
  bool Empty() const { return out_.empty(); }
  // Sends what is queued to the socket's peer and empties the queue. Returns how many left;
  // a closed socket takes none.
  size_t Send(base::net::UDPSocket& conn);

 private:
  std::vector<base::net::OutDatagram> out_;
  // The copied ones: their place in out_ and their bytes in copies_. Their spans are set only by
  // Send, since copies_ may move while it grows.
  struct copy {
    size_t index, offset, size;
  };
  std::vector<copy> copied_;
  std::vector<uint8_t> copies_;
};

}  // namespace tavix::clientrun
