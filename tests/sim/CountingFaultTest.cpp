// The faults that break counting answers against commands: answers carry no address, so a second
// answer, an answer held over to the next command, an error followed by a late acknowledgement or
// a lost answer replaced by the previous one all look like ordinary answers to the host. Each test
// shows the bytes, their order and their timing as they reach the host.
#include <gtest/gtest.h>

#include "tests/sim/SimTestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::hours;
using std::chrono::milliseconds;

constexpr std::uint32_t MAIN_TAG = 0x3F3FE0;

// The trace from the nFrom'th record on. A message to the device is recorded when the host hands
// it over, so an answer due delay after the device took it in is recorded delay after it or later.
std::vector<TraceRecord> TraceFrom(const CSimulatedDevice& device, std::size_t nFrom) {
  const auto trace = device.Trace();
  return {trace.begin() + static_cast<std::ptrdiff_t>(std::min(nFrom, trace.size())), trace.end()};
}

TEST(CountingFaults, DuplicatedAnswerComesAgainAfterItsDelay) {
  UpdatingFixture f;
  const milliseconds delay(250);
  f.device.DuplicateAnswers(delay, 2);
  const std::size_t nMark = f.device.Trace().size();
  for (std::uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(f.Write(i), BlockAck());
    EXPECT_EQ(f.link.Next(), BlockAck()) << "the copy of block " << i << "'s answer";
  }
  EXPECT_EQ(f.Write(2), BlockAck());
  ASSERT_TRUE(f.device.WaitUntilIdle(WAIT_LIMIT));
  EXPECT_EQ(f.link.Pending(), 0u) << "only the next two answers are sent twice";

  // Block, answer, copy; block, answer, copy; block, answer.
  const auto trace = TraceFrom(f.device, nMark);
  ASSERT_EQ(trace.size(), 8u);
  EXPECT_EQ(trace[3].direction, TraceDirection::ToDevice);
  EXPECT_GE(trace[2].at - trace[0].at, delay);
  EXPECT_GE(trace[5].at - trace[3].at, delay);
  EXPECT_EQ(f.device.AcceptedBlockAddresses().size(), 3u) << "each block written once";
}

TEST(CountingFaults, ErrorAtOnceThenTheBlockIsWrittenAndAcknowledgedLate) {
  UpdatingFixture f;
  const milliseconds delay(250);
  f.device.ErrorThenLateAcknowledgeAt(UpdatingFixture::Address(1), simstatus::PROGRAM_FAILED, delay);
  EXPECT_EQ(f.Write(0), BlockAck()) << "another address is not concerned";
  const std::size_t nMark = f.device.Trace().size();
  EXPECT_EQ(f.Write(1), StatusAnswer(simstatus::PROGRAM_FAILED));
  EXPECT_EQ(f.link.Next(), BlockAck());
  EXPECT_EQ(f.device.ReadFlash(UpdatingFixture::Address(1), 2048), UpdatingFixture::Data());
  const auto trace = TraceFrom(f.device, nMark);  // block, error, acknowledgement
  ASSERT_EQ(trace.size(), 3u);
  EXPECT_GE(trace[2].at - trace[0].at, delay);
  EXPECT_EQ(f.Write(1), BlockAck()) << "once only";

  // The form for the next block, whatever its address: until the acknowledgement is due, the
  // block is not written.
  f.device.ErrorThenLateAcknowledge(0x21, hours(1));
  EXPECT_EQ(f.Write(2), StatusAnswer(0x21));
  EXPECT_EQ(f.device.ReadFlash(UpdatingFixture::Address(2), 1)[0], 0xFF);
  EXPECT_EQ(f.Write(3), BlockAck());
  const std::vector<std::uint32_t> accepted = {UpdatingFixture::Address(0), UpdatingFixture::Address(1),
                                               UpdatingFixture::Address(1), UpdatingFixture::Address(3)};
  EXPECT_EQ(f.device.AcceptedBlockAddresses(), accepted);
}

TEST(CountingFaults, HeldAnswerGoesOutWhenTheNextMessageIsTakenIn) {
  UpdatingFixture f;
  f.device.AnswerAfterNextMessage(2);
  const std::size_t nMark = f.device.Trace().size();
  EXPECT_TRUE(f.Unanswered(UpdatingFixture::WriteMessage(0))) << "held while the host waits";
  // The next message releases it before the device acts on that one: the host, having moved on
  // to block 1, receives block 0's acknowledgement first. Block 1's own answer is held in turn.
  f.device.HostMessage(UpdatingFixture::WriteMessage(1));
  EXPECT_EQ(f.link.Next(), BlockAck());
  ASSERT_TRUE(f.device.WaitUntilIdle(WAIT_LIMIT));
  EXPECT_EQ(f.link.Pending(), 0u);
  // Any message releases; the count has run out, so the identity request's answer is not held.
  f.device.HostMessage(hostmsg::IdentityRequest());
  EXPECT_EQ(f.link.Next(), BlockAck());
  EXPECT_EQ(f.link.Next()[1], 0x7E);

  std::vector<TraceDirection> directions;
  for (const TraceRecord& r : TraceFrom(f.device, nMark)) directions.push_back(r.direction);
  using enum TraceDirection;
  EXPECT_EQ(directions, (std::vector{ToDevice, ToDevice, FromDevice, ToDevice, FromDevice, FromDevice}));
  EXPECT_EQ(f.device.AcceptedBlockAddresses().size(), 2u) << "held answers' commands were carried out";
}

TEST(CountingFaults, LateReadRepliesOnlyAndOnlyAsManyAsAsked) {
  SimFixture f;
  f.device.LateReadReplies(hours(1), 1);
  EXPECT_EQ(f.Exchange(hostmsg::StartUpdate()), StatusAnswer(0)) << "other answers are not late";
  f.device.HostMessage(hostmsg::ReadMemory(MAIN_TAG, 4));
  // The late reply is overtaken by the next read's, which is on time.
  const auto second = DecodeReadReply(f.Exchange(hostmsg::ReadMemory(MAIN_TAG, 32)));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->size(), 32u);
  EXPECT_EQ(f.link.Pending(), 0u);

  SimFixture g;
  const milliseconds delay(250);
  g.device.LateReadReplies(delay, 1);
  const Clock::time_point t0 = Clock::now();
  EXPECT_EQ(DecodeReadReply(g.Exchange(hostmsg::ReadMemory(MAIN_TAG, 4))), Bytes({'1', '.', '1', '0'}));
  EXPECT_GE(Clock::now() - t0, delay);
}

TEST(CountingFaults, ReadsOverTheLimitAreRefusedOrIgnored) {
  const struct {
    const char* szName;
    ReadLimitForm form;
    std::uint32_t nLength;
    bool bAnswered;  // with the data; else refused (Refuse) or nothing (Ignore)
  } cases[] = {
      {"refuse, at the limit", ReadLimitForm::Refuse, 1024, true},
      {"refuse, one over", ReadLimitForm::Refuse, 1025, false},
      {"refuse, a block", ReadLimitForm::Refuse, 2048, false},
      {"ignore, at the limit", ReadLimitForm::Ignore, 1024, true},
      {"ignore, a block", ReadLimitForm::Ignore, 2048, false},
      {"ignore, the smallest", ReadLimitForm::Ignore, 4, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.szName);
    SimFixture f;
    f.device.LimitReads(1024, c.form);
    const Bytes read = hostmsg::ReadMemory(0x25A000, c.nLength);
    if (c.bAnswered) {
      const auto data = DecodeReadReply(f.Exchange(read));
      ASSERT_TRUE(data.has_value());
      EXPECT_EQ(*data, f.device.ReadFlash(0x25A000, c.nLength));
    } else if (c.form == ReadLimitForm::Refuse) {
      EXPECT_EQ(f.Exchange(read), StatusAnswer(simstatus::READ_TOO_LONG));
      EXPECT_EQ(f.Exchange(read), StatusAnswer(simstatus::READ_TOO_LONG)) << "for as long as the limit holds";
    } else {
      EXPECT_TRUE(f.Unanswered(read));
      EXPECT_TRUE(f.Unanswered(read));
    }
    f.device.LimitReads(CSimulatedDevice::NO_READ_LIMIT);
    EXPECT_TRUE(DecodeReadReply(f.Exchange(read)).has_value()) << "lifted";
  }
  SimFixture f;
  f.device.LimitReads(4, ReadLimitForm::Refuse, 1);
  EXPECT_EQ(f.Exchange(hostmsg::ReadMemory(MAIN_TAG, 8)), StatusAnswer(simstatus::READ_TOO_LONG));
  EXPECT_TRUE(DecodeReadReply(f.Exchange(hostmsg::ReadMemory(MAIN_TAG, 8))).has_value()) << "once only";
}

TEST(CountingFaults, ReadOfAnyLengthUpToABlockIsOneReplyOfThatLength) {
  // The lengths a host probing for the largest read the device answers asks for.
  SimFixture f;
  for (std::uint32_t nLength : {1u, 2u, 3u, 4u, 7u, 8u, 1020u, 1024u, 2040u, 2044u, 2047u, 2048u}) {
    SCOPED_TRACE(nLength);
    const auto data = DecodeReadReply(f.Exchange(hostmsg::ReadMemory(0x259FF0, nLength)));
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(*data, f.device.ReadFlash(0x259FF0, nLength));
    ASSERT_TRUE(f.device.WaitUntilIdle(WAIT_LIMIT));
    EXPECT_EQ(f.link.Pending(), 0u);
  }
}

TEST(CountingFaults, LostAnswerReplacedByThePreviousLooksLikeACleanRun) {
  // A rejected block whose error is lost while the previous block's acknowledgement comes again:
  // one acknowledgement per block, exactly as in a clean run, and one block not written.
  UpdatingFixture f;
  f.device.FailBlock(UpdatingFixture::Address(1), simstatus::PROGRAM_FAILED);
  f.device.RepeatPreviousAnswerInsteadAt(UpdatingFixture::Address(1));
  ASSERT_TRUE(f.device.WaitUntilIdle(WAIT_LIMIT));  // the last send counted
  const std::size_t nSentBefore = f.device.SentCount();
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(f.Write(i), BlockAck()) << i;
  ASSERT_TRUE(f.device.WaitUntilIdle(WAIT_LIMIT));
  EXPECT_EQ(f.device.SentCount() - nSentBefore, 3u);
  EXPECT_EQ(f.link.Pending(), 0u);
  EXPECT_EQ(f.device.ReadFlash(UpdatingFixture::Address(1), 1)[0], 0xFF);
  const std::vector<std::uint32_t> accepted = {UpdatingFixture::Address(0), UpdatingFixture::Address(2)};
  EXPECT_EQ(f.device.AcceptedBlockAddresses(), accepted);

  // The form for the next command, whatever it is; the command itself is carried out.
  SimFixture g;
  const Bytes identity = g.Exchange(hostmsg::IdentityRequest());
  g.device.RepeatPreviousAnswerInstead(1);
  EXPECT_EQ(g.Exchange(hostmsg::StartUpdate()), identity);
  EXPECT_TRUE(g.device.InSession());
  EXPECT_EQ(g.Exchange(hostmsg::StartUpdate()), StatusAnswer(0));

  // With nothing sent before, the answer is just lost.
  SimFixture h;
  h.device.RepeatPreviousAnswerInstead(1);
  EXPECT_TRUE(h.Unanswered(hostmsg::StartUpdate()));
  EXPECT_EQ(h.Exchange(hostmsg::StartUpdate()), StatusAnswer(0));
}

TEST(CountingFaults, ClearFaultsLiftsEveryFault) {
  UpdatingFixture f;
  f.device.LimitReads(4, ReadLimitForm::Ignore);
  f.device.FailBlock(UpdatingFixture::Address(0), 0x22, CSimulatedDevice::UNLIMITED);
  f.device.RepeatPreviousAnswerInstead(CSimulatedDevice::UNLIMITED);
  f.device.AnswerAfterNextMessage(CSimulatedDevice::UNLIMITED);
  f.device.DropAnswers(5);
  f.device.ClearFaults();
  EXPECT_EQ(f.Write(0), BlockAck());
  EXPECT_TRUE(DecodeReadReply(f.Exchange(hostmsg::ReadMemory(0x25A000, 2048))).has_value());
}

}  // namespace
