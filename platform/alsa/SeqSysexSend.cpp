#include "platform/alsa/SeqSysexSend.h"

#include <algorithm>
#include <cerrno>

SeqSendResult SendSeqSysex(snd_seq_t* pSeq, std::mutex& seqMutex, int nPort, std::span<const std::uint8_t> message,
                           const std::function<bool()>& keepGoing, const std::function<void()>& waitForRoom,
                           int* pError, std::size_t* pSent) {
  std::size_t nSent = pSent != nullptr ? std::min(*pSent, message.size()) : 0;
  auto result = [&](SeqSendResult r) {
    if (pSent != nullptr) *pSent = nSent;
    return r;
  };
  while (nSent < message.size()) {
    if (!keepGoing()) return result(SeqSendResult::Stopped);
    const std::size_t n = std::min(SEQ_SYSEX_CHUNK, message.size() - nSent);
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    snd_seq_ev_set_source(&ev, nPort);
    snd_seq_ev_set_subs(&ev);
    snd_seq_ev_set_direct(&ev);
    snd_seq_ev_set_sysex(&ev, static_cast<unsigned>(n), const_cast<std::uint8_t*>(message.data() + nSent));
    int nResult;
    {
      std::lock_guard lock(seqMutex);
      nResult = snd_seq_event_output_direct(pSeq, &ev);
    }
    if (nResult >= 0) {
      nSent += n;
      continue;
    }
    if (nResult == -EAGAIN) {  // the receiver's queue overflowed and is lost: start over
      nSent = 0;
      waitForRoom();
      continue;
    }
    if (nResult == -ENOMEM) {  // a device's buffer is full: this event again
      waitForRoom();
      continue;
    }
    if (pError != nullptr) *pError = nResult;
    return result(SeqSendResult::Refused);
  }
  return result(SeqSendResult::Sent);
}
