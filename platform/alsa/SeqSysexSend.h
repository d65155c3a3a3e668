// Sends one System Exclusive message through the ALSA sequencer, straight to the subscribers of a
// port, as events of at most SEQ_SYSEX_CHUNK bytes (the size the kernel's own MIDI clients use),
// and copes with a receiver that has no room, as the kernel makes it:
//
//  - A user-space receiver's queue takes little (its default input pool of 200 cells holds two
//    2,359-byte messages). An event that does not fit is refused with -EAGAIN, and the receiver
//    then loses everything it had queued (its next read fails with -ENOSPC): the first events of
//    this message too. The message is therefore sent again from its first byte once the receiver
//    has room.
//  - A kernel client (a USB device's port) whose output buffer is full refuses the event with
//    -ENOMEM and loses only that event: it is sent again. (A user-space receiver answers -ENOMEM
//    only for an event larger than its whole pool, which these events never are.)
//
// Between tries it waits a little; keepGoing is asked before every try and ends the send (a
// reset, a device that went, the program closing). Used by the ALSA backend and by device-sim.
#pragma once

#include <alsa/asoundlib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>

inline constexpr std::size_t SEQ_SYSEX_CHUNK = 256;

enum class SeqSendResult {
  Sent,     // every event is in the receivers' queues
  Stopped,  // keepGoing said no
  Refused,  // the sequencer refused the events for another reason (the error is in *pError)
};

// seqMutex guards every use of pSeq (held only around each output call). nPort: our port whose
// subscribers get the message. waitForRoom: called between tries; returns once a little time has
// passed or keepGoing may have changed. pSent (optional): the bytes of the message already in the
// receivers' queues; the send goes on from there, and *pSent says on return how far it came (0
// after a receiver lost its queue), so that a send stopped for want of room can be taken up again.
SeqSendResult SendSeqSysex(snd_seq_t* pSeq, std::mutex& seqMutex, int nPort, std::span<const std::uint8_t> message,
                           const std::function<bool()>& keepGoing, const std::function<void()>& waitForRoom,
                           int* pError = nullptr, std::size_t* pSent = nullptr);
