// The host side of an input, shared by the JACK and ALSA sequencer backends: pieces of the host's
// buffer size, stop, reset from another thread, the bound on waiting messages.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/midi-common/MidiInputQueue.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint32_t HDR = 64;

// Needs nLength of at least 1, and 2 for both the start and the end byte to survive.
Bytes Sysex(std::size_t nLength) {
  Bytes b(nLength, 0x55);
  b.front() = 0xF0;
  b.back() = 0xF7;
  return b;
}

// The receiving side of the queue. Its callback notes the size and thread of each delivery and,
// while bHandBack is set, gives the buffer straight back so that the next piece has somewhere to
// go.
struct Host {
  std::mutex mutex;
  std::vector<std::uint32_t> recorded;  // dwBytesRecorded of every MIM_LONGDATA
  std::vector<std::thread::id> threads;
  CMidiInputQueue* pQueue = nullptr;
  bool bHandBack = true;

  static void Callback(HMIDIIN, std::uint32_t wMsg, std::uintptr_t dwInstance, std::uintptr_t dwParam1,
                       std::uintptr_t) {
    auto* self = reinterpret_cast<Host*>(dwInstance);
    auto* pHdr = reinterpret_cast<MIDIHDR*>(dwParam1);
    ASSERT_EQ(wMsg, MIM_LONGDATA);
    {
      // Held only while recording; it is released before AddBuffer calls back into the queue.
      std::lock_guard lock(self->mutex);
      self->recorded.push_back(pHdr->dwBytesRecorded);
      self->threads.push_back(std::this_thread::get_id());
    }
    // A buffer with no bytes comes from Reset. Queuing it again would undo the reset, and
    // HasBuffers would not become false.
    if (self->bHandBack && pHdr->dwBytesRecorded > 0) self->pQueue->AddBuffer(pHdr);
  }
};

// One prepared buffer is queued, but the queue is not started; tests call Start themselves. The
// queue is declared last, so it is destroyed first, while the host, the buffer and the header it
// points to still exist.
struct Fixture {
  Host host;
  std::vector<char> buffer;
  MIDIHDR hdr;
  std::atomic<int> nWakes{0};
  CMidiInputQueue queue;

  explicit Fixture(std::size_t nBuffer)
      : buffer(nBuffer),
        queue(nullptr, &Host::Callback, reinterpret_cast<std::uintptr_t>(&host), [this] { ++nWakes; }) {
    host.pQueue = &queue;
    hdr.lpData = buffer.data();
    hdr.dwBufferLength = static_cast<std::uint32_t>(nBuffer);
    EXPECT_EQ(queue.PrepareHeader(&hdr), MMSYSERR_NOERROR);
    EXPECT_EQ(queue.AddBuffer(&hdr), MMSYSERR_NOERROR);
  }
};

TEST(MidiInputQueue, MessagesArriveInPiecesOfTheBufferSize) {
  struct Case {
    std::size_t nBuffer, nMessage;
    std::vector<std::uint32_t> pieces;
  };
  // Full buffers come first and the rest last: 20000 = 8192 + 8192 + 3616, and 8193 leaves a piece
  // of one byte.
  const std::vector<Case> cases = {
      {8192, 6, {6}},        {8192, 8192, {8192}}, {8192, 8193, {8192, 1}}, {8192, 20000, {8192, 8192, 3616}},
      {16, 40, {16, 16, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nMessage);
    Fixture f(c.nBuffer);
    f.queue.Start();
    const Bytes message = Sysex(c.nMessage);
    // As a sequencer delivers it: in chunks of 256 bytes.
    for (std::size_t i = 0; i < message.size(); i += 256)
      f.queue.Feed(std::span<const std::uint8_t>(message).subspan(i, std::min<std::size_t>(256, message.size() - i)));
    // One Pump delivers all the pieces through a single buffer, because the callback hands it back
    // while Pump is still running.
    f.queue.Pump();
    EXPECT_EQ(f.host.recorded, c.pieces);
  }
}

TEST(MidiInputQueue, NothingIsDeliveredWhileStoppedOrWithoutABuffer) {
  Fixture f(8192);
  f.queue.Feed(Sysex(10));  // not started: dropped
  f.queue.Pump();
  EXPECT_TRUE(f.host.recorded.empty());

  // The host now keeps the buffer, so of the two messages only the first can be delivered until
  // AddBuffer is called again.
  f.host.bHandBack = false;
  f.queue.Start();
  f.queue.Feed(Sysex(10));
  f.queue.Feed(Sysex(11));
  f.queue.Pump();
  ASSERT_EQ(f.host.recorded, (std::vector<std::uint32_t>{10}));  // the second waits for a buffer
  EXPECT_EQ(f.queue.AddBuffer(&f.hdr), MMSYSERR_NOERROR);
  f.queue.Pump();
  EXPECT_EQ(f.host.recorded, (std::vector<std::uint32_t>{10, 11}));
}

TEST(MidiInputQueue, ResetReturnsTheBufferFromThePumpingThread) {
  Fixture f(8192);
  f.queue.Start();
  std::atomic<bool> bStop{false};
  std::thread pump([&] {
    while (!bStop.load()) {
      f.queue.Pump();
      std::this_thread::yield();
    }
  });
  // Read before join, after which the thread object no longer has this id.
  const std::thread::id pumpId = pump.get_id();
  EXPECT_EQ(f.queue.Reset(), MMSYSERR_NOERROR);
  bStop.store(true);
  pump.join();
  // Exactly one return, with zero bytes, and made on the pumping thread rather than on the one
  // that called Reset.
  ASSERT_EQ(f.host.recorded, (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(f.host.threads[0], pumpId);
  EXPECT_NE(f.hdr.dwFlags.load() & MHDR_DONE, 0u);
  EXPECT_EQ(f.hdr.dwFlags.load() & MHDR_INQUEUE, 0u);
  EXPECT_FALSE(f.queue.HasBuffers());
  EXPECT_EQ(f.queue.UnprepareHeader(&f.hdr), MMSYSERR_NOERROR);
}

TEST(MidiInputQueue, ResetWithoutAPumpingThreadStillReturnsTheBuffer) {
  Fixture f(8192);
  // Nobody pumps here, so the short limit keeps the test from waiting long before Reset returns
  // the buffer by itself.
  EXPECT_EQ(f.queue.Reset(std::chrono::milliseconds(20)), MMSYSERR_NOERROR);
  EXPECT_EQ(f.host.recorded, (std::vector<std::uint32_t>{0}));
  f.queue.Pump();  // the request is answered; nothing more comes
  EXPECT_EQ(f.host.recorded, (std::vector<std::uint32_t>{0}));
}

TEST(MidiInputQueue, WaitingMessagesAreBounded) {
  Fixture f(8192);
  f.host.bHandBack = false;
  f.queue.Start();
  const Bytes big = Sysex(60000);
  // The number of whole messages that fit under the limit, rounded down. Nothing is pumped, so
  // they all stay waiting and the three extra ones must be the ones counted as dropped.
  const std::size_t nFit = CMidiInputQueue::PENDING_LIMIT / big.size();
  for (std::size_t i = 0; i < nFit + 3; ++i) f.queue.Feed(big);
  EXPECT_EQ(f.queue.DroppedCount(), 3u);
}

}  // namespace
