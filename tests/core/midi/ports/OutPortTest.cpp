// The output port against the recording fake: open/close rules, the send sequence, and the
// bounded wait for completion (a send that never completes fails and gives its header back).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <new>
#include <string>
#include <vector>

#include "midi/CMidiOutPort.h"
#include "tests/core/midi/ports/FakeMidiServices.h"

// Allocations of exactly a block message's size while counting is on
// (SendReusesItsCopyOfTheMessage); an odd size, which no container of the fake grows to.
namespace {
constexpr std::size_t BLOCK_MESSAGE = 2359;
std::atomic<bool> g_bCountLarge{false};
std::atomic<int> g_nLargeAllocations{0};
}  // namespace

// (The replacements pair with each other: malloc here, free there. Every unaligned form is
// replaced, the array and nothrow ones too: a form left to the runtime, such as the sanitizer's own
// nothrow new, would hand out memory that the free below does not own.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t nSize) {
  if (nSize == BLOCK_MESSAGE && g_bCountLarge.load()) ++g_nLargeAllocations;
  if (void* p = std::malloc(nSize == 0 ? 1 : nSize)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t nSize) { return ::operator new(nSize); }
void* operator new(std::size_t nSize, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(nSize);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t nSize, const std::nothrow_t& tag) noexcept { return ::operator new(nSize, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

using Calls = std::vector<std::string>;

class OutPortTest : public ::testing::Test {
 protected:
  int Send(std::vector<std::uint8_t> bytes) {
    MIDIHDR header;
    header.lpData = reinterpret_cast<char*>(bytes.data());
    header.dwBufferLength = static_cast<std::uint32_t>(bytes.size());
    int nResult = port.SendLong(&header);
    bSawDone = (header.dwFlags & MHDR_DONE) != 0;
    bLeftQueued = (header.dwFlags & (MHDR_INQUEUE | MHDR_PREPARED)) != 0;
    return nResult;
  }

  FakeMidiServices midi;
  TimingTable timing = g_DefaultTiming;
  CMidiOutPort port{midi, timing};
  bool bSawDone = false;
  bool bLeftQueued = false;
};

TEST_F(OutPortTest, OpenKeepsReopensAndRetries) {
  EXPECT_EQ(port.Open(3), 1);
  EXPECT_EQ(port.Open(3), 1);
  EXPECT_EQ(midi.Calls(), (Calls{"OutOpen"}));

  midi.ClearCalls();
  EXPECT_EQ(port.Open(4), 1);
  EXPECT_EQ(midi.Calls(), (Calls{"OutClose", "OutOpen"}));
  EXPECT_EQ(midi.nLastDeviceId, 4u);

  // -1 (no selection) goes to the platform unchanged; the number is kept even when refused.
  midi.ClearCalls();
  midi.Fail("OutOpen");
  EXPECT_EQ(port.Open(-1), 0);
  EXPECT_EQ(midi.nLastDeviceId, 0xFFFFFFFFu);
  EXPECT_EQ(port.m_nDeviceId, -1);
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.Open(-1), 0);
  EXPECT_EQ(midi.Calls(), (Calls{"OutClose", "OutOpen", "OutOpen"}));

  midi.ClearCalls();
  EXPECT_EQ(port.Close(), 0);
  EXPECT_TRUE(midi.Calls().empty());
}

TEST_F(OutPortTest, SendReturnsOnlyAfterCompletion) {
  ASSERT_EQ(port.Open(0), 1);
  for (std::size_t nLength : {std::size_t{6}, std::size_t{5000}}) {
    midi.ClearCalls();
    EXPECT_EQ(Send(std::vector<std::uint8_t>(nLength, 0x55)), 1) << nLength;
    EXPECT_TRUE(bSawDone);
    EXPECT_FALSE(bLeftQueued);
    EXPECT_EQ(midi.Calls(), (Calls{"OutPrepareHeader", "OutLongMsg", "OutUnprepareHeader"}));
  }
}

TEST_F(OutPortTest, RefusedSendsFail) {
  EXPECT_EQ(Send({0xF0, 0xF7}), 0);  // closed
  EXPECT_TRUE(midi.Calls().empty());

  ASSERT_EQ(port.Open(0), 1);
  midi.ClearCalls();
  midi.Fail("OutPrepareHeader");
  EXPECT_EQ(Send({0xF0, 0xF7}), 0);
  EXPECT_EQ(midi.Calls(), (Calls{"OutPrepareHeader"}));

  midi.Heal();
  midi.ClearCalls();
  midi.Fail("OutLongMsg");
  EXPECT_EQ(Send({0xF0, 0xF7}), 0);
  EXPECT_EQ(midi.Calls(), (Calls{"OutPrepareHeader", "OutLongMsg", "OutUnprepareHeader"}));
}

TEST_F(OutPortTest, SendThatNeverCompletesFailsAndGivesTheHeaderBack) {
  midi.completion = FakeMidiServices::Completion::Never;
  timing.sendLimitBase = std::chrono::milliseconds(50);  // 50 ms + 2 ms for the message
  timing.sendFloorBytesPerSecond = 1000000;
  ASSERT_EQ(port.Open(0), 1);
  midi.ClearCalls();
  auto sending = std::async(std::launch::async, [this] { return Send(std::vector<std::uint8_t>(2359, 0x11)); });
  ASSERT_EQ(sending.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the send hangs";
  EXPECT_EQ(sending.get(), 0);
  EXPECT_FALSE(bLeftQueued);
  EXPECT_EQ(midi.Calls(), (Calls{"OutPrepareHeader", "OutLongMsg", "OutReset", "OutUnprepareHeader"}));
}

// A driver that never gives a message back, not even after a reset, must not hang the sender
// (nor the window's exit, which waits for its threads): the send fails, and the port's copy of
// the message is set aside, never freed while the platform may still hold it.
TEST_F(OutPortTest, SendWhoseMessageThePlatformKeepsFailsAndIsSetAside) {
  midi.completion = FakeMidiServices::Completion::Keep;
  timing.sendLimitBase = std::chrono::milliseconds(50);
  timing.sendFloorBytesPerSecond = 1000000;
  ASSERT_EQ(port.Open(0), 1);
  midi.ClearCalls();
  auto sending = std::async(std::launch::async, [this] { return Send(std::vector<std::uint8_t>(2359, 0x11)); });
  ASSERT_EQ(sending.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the send hangs";
  EXPECT_EQ(sending.get(), 0);
  EXPECT_EQ(port.SetAsideCount(), 1u);
  EXPECT_EQ(midi.Calls(), (Calls{"OutPrepareHeader", "OutLongMsg", "OutReset"}));
  auto closing = std::async(std::launch::async, [this] { return port.Close(); });
  ASSERT_EQ(closing.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "closing hangs";
  EXPECT_EQ(closing.get(), 1);
}

// Once a send has failed on a stalled output, the next ones get only the short grace (not the
// whole limit again) until one completes.
TEST_F(OutPortTest, StalledOutputFailsFurtherSendsAtOnceUntilOneCompletes) {
  midi.completion = FakeMidiServices::Completion::Never;
  timing.sendLimitBase = std::chrono::milliseconds(50);
  timing.sendFloorBytesPerSecond = 1000000;
  ASSERT_EQ(port.Open(0), 1);
  EXPECT_EQ(Send(std::vector<std::uint8_t>(2359, 0x11)), 0);
  EXPECT_TRUE(port.IsStalled());

  timing.sendLimitBase = std::chrono::hours(1);  // a send that waited the whole limit would hang
  for (int i = 0; i < 3; ++i) {
    auto sending = std::async(std::launch::async, [this] { return Send(std::vector<std::uint8_t>(2359, 0x11)); });
    ASSERT_EQ(sending.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "send " << i << " waited";
    EXPECT_EQ(sending.get(), 0);
    EXPECT_FALSE(bLeftQueued);
  }

  timing.sendGrace = std::chrono::seconds(30);  // room for the completion on a loaded machine
  midi.completion = FakeMidiServices::Completion::After;
  midi.completionDelay = std::chrono::milliseconds(0);
  EXPECT_EQ(Send({0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7}), 1);
  EXPECT_FALSE(port.IsStalled());
}

// After a stall, a block on a slow link still gets the time its bytes need (a 2,359-byte block
// takes 0.75 s at 31,250 baud), not only the short grace.
TEST_F(OutPortTest, SendAfterAStallGetsTheTimeItsBytesNeed) {
  midi.completion = FakeMidiServices::Completion::Never;
  timing.sendLimitBase = std::chrono::milliseconds(50);
  timing.sendGrace = std::chrono::milliseconds(10);
  timing.sendFloorBytesPerSecond = 200;  // the block needs about 3 s on the link of four times that
  ASSERT_EQ(port.Open(0), 1);
  EXPECT_EQ(Send({0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7}), 0);
  ASSERT_TRUE(port.IsStalled());

  midi.completion = FakeMidiServices::Completion::After;
  midi.completionDelay = std::chrono::milliseconds(100);
  EXPECT_EQ(Send(std::vector<std::uint8_t>(2359, 0x11)), 1);
  EXPECT_FALSE(port.IsStalled());
}

TEST_F(OutPortTest, CloseCallsBackASendUnderWay) {
  midi.completion = FakeMidiServices::Completion::Never;
  // The send alone would wait for seconds (the real limit).
  ASSERT_EQ(port.Open(0), 1);
  auto sending = std::async(std::launch::async, [this] { return Send(std::vector<std::uint8_t>(2359, 0x11)); });
  // Close once the message is with the platform.
  for (int i = 0; i < 1000; ++i) {
    auto calls = midi.Calls();
    if (std::find(calls.begin(), calls.end(), "OutLongMsg") != calls.end()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(port.Close(), 1);
  ASSERT_EQ(sending.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(sending.get(), 0);
  EXPECT_FALSE(bLeftQueued);
  const auto calls = midi.Calls();
  EXPECT_EQ(calls.back(), "OutClose");
  EXPECT_NE(std::find(calls.begin(), calls.end(), "OutReset"), calls.end());
}

// The platform's notification ends a send's wait: with the port's own look at the flag (sendPoll)
// and the send limit an hour away, a send still ends as soon as the platform hands the message
// back, sent (the send succeeds) or given back by Close (it fails).
TEST_F(OutPortTest, SendEndsWhenThePlatformTellsOfTheHandBack) {
  struct Case {
    const char* szHow;
    bool bClose;
    int nResult;
  };
  for (const Case& c : {Case{"sent", false, 1}, Case{"closed", true, 0}}) {
    SCOPED_TRACE(c.szHow);
    FakeMidiServices services;
    services.completion = FakeMidiServices::Completion::Never;
    TimingTable slow = g_DefaultTiming;
    slow.sendPoll = slow.sendLimitBase = std::chrono::hours(1);
    CMidiOutPort slowPort{services, slow};
    ASSERT_EQ(slowPort.Open(0), 1);
    std::vector<std::uint8_t> bytes(2359, 0x22);
    MIDIHDR header;
    header.lpData = reinterpret_cast<char*>(bytes.data());
    header.dwBufferLength = static_cast<std::uint32_t>(bytes.size());
    auto sending = std::async(std::launch::async, [&] { return slowPort.SendLong(&header); });
    for (int i = 0; i < 30000 && services.QueuedCount() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(services.QueuedCount(), 1u);
    if (c.bClose)
      EXPECT_EQ(slowPort.Close(), 1);
    else
      EXPECT_EQ(services.CompleteQueued(), 1u);
    ASSERT_EQ(sending.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(sending.get(), c.nResult);
    EXPECT_EQ(header.dwFlags & MHDR_INQUEUE, 0u);
  }
}

// A send copies the message for the platform; once the port has sent a message of a length, the
// next sends reuse that copy's room instead of allocating one each time.
TEST_F(OutPortTest, SendReusesItsCopyOfTheMessage) {
  midi.completionDelay = std::chrono::milliseconds(0);
  ASSERT_EQ(port.Open(0), 1);
  std::vector<std::uint8_t> block(BLOCK_MESSAGE, 0x33), answer(7, 0x44);
  auto sendOne = [&](std::vector<std::uint8_t>& bytes) {
    MIDIHDR header;
    header.lpData = reinterpret_cast<char*>(bytes.data());
    header.dwBufferLength = static_cast<std::uint32_t>(bytes.size());
    return port.SendLong(&header);
  };
  ASSERT_EQ(sendOne(block), 1);
  g_nLargeAllocations = 0;
  g_bCountLarge = true;
  int nSent = 0;
  for (int i = 0; i < 20; ++i) nSent += sendOne(block) + sendOne(answer);
  g_bCountLarge = false;
  EXPECT_EQ(nSent, 40);
  EXPECT_EQ(g_nLargeAllocations.load(), 0);
}

}  // namespace
