#include "clientrun/batch_sender.h"

namespace tavix::clientrun {

namespace net = base::net;

void BatchSender::Queue(std::span<const uint8_t> datagram) {
  out_.push_back({.head = datagram, .body = {}});
}

void BatchSender::QueueCopy(std::span<const uint8_t> datagram) {
  copied_.push_back({.index = out_.size(), .offset = copies_.size(), .size = datagram.size()});
  copies_.insert(copies_.end(), datagram.begin(), datagram.end());
  out_.push_back({});
}

size_t BatchSender::Send(net::UDPSocket& conn) {
  for (const auto& c : copied_) {
    out_[c.index].head = std::span<const uint8_t>(copies_).subspan(c.offset, c.size);
  }
  std::span<const net::OutDatagram> rest(out_);
  size_t sent = 0;
  while (!rest.empty()) {
    auto r = conn.SendMany(rest);
    if (r && *r > 0) {
      sent += *r;
      rest = rest.subspan(*r);
      continue;
    }
    if (!r && r.error().Is(net::ErrClosed())) break;
    // Only the first datagram of `rest` failed (a player that is not listening yet, say): the
    // ones behind it still go.
    rest = rest.subspan(1);
  }
  out_.clear();
  copied_.clear();
  copies_.clear();
  return sent;
}

}  // namespace tavix::clientrun
