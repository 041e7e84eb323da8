// The video part of the status snapshot: traffic counts, NACK and FEC figures.
#include "clientrun/client.h"

namespace tavix::clientrun {

void Client::fillRTPStatus(ClientRTPStatus& rtp) const {
  const rtpmon::Monitor& monitor = lossMonitor();

  ClientNackStatus nack;
  {
    base::MutexLock lock(rtp_.nackEmittersMu);
    for (const auto& e : rtp_.nackEmitters) {
      const auto st = e->Stats();
      nack.NackEmittedCount += st.NacksEmitted;
      nack.NackSeqsRequestedCount += st.SeqsRequested;
      nack.NackDedupHitsCount += st.SuppressedByDedup;
      nack.NackQueueDepth += static_cast<int>(st.QueueDepth);
    }
  }
  // NACKs are the only RTP the client sends towards the relay.
  rtp.ToServer = nack.NackEmittedCount;
  // The monitor is shared by every session of the process, and so are these counts.
  rtp.FromServer = monitor.TotalPackets();
  nack.GapsDetectedCount = monitor.GapsDetected();
  const uint64_t late = monitor.LateArrivals();
  nack.GapsUnrecoveredCount = nack.GapsDetectedCount > late ? nack.GapsDetectedCount - late : 0;
  rtp.NACK = nack;

  ClientFECStatus fec{.FECPT = fecPT_,
                      .FECPacketsReceived = rtp_.fecPacketsReceived.load(),
                      .FECRecoveriesOK = rtp_.fecRecoveredOK.load()};
  if (auto dec = rtp_.fecDecoder.load()) {
    const auto st = dec->Stats();
    fec.FECRecoveriesSkipped = st.RecoveredSkipped;
    fec.FECRecoveriesFailed = st.RecoveredFailed;
  }
  rtp.FEC = fec;
}

}  // namespace tavix::clientrun
