// Every scriptable fault of the simulated device does what it says, and the timing model delays
// answers on the device's own thread.
#include <gtest/gtest.h>

#include "tests/sim/SimTestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// One full block of 2048 (0x800) bytes. Its value differs from the 0xFF of erased flash, so a
// block that was wrongly written shows up when the flash is read back.
const Bytes BLOCK(2048, 0x3C);

// Silence suppresses the answers but not the commands, so the StartUpdate in the middle of the
// list still opens a session. The exchange after silence is lifted must get the status of the new
// StartUpdate; the answers withheld earlier are not delivered late.
TEST(DeviceFaults, SilenceAnswersNothingUntilLifted) {
  SimFixture f;
  f.device.SetSilent(true);
  for (const Bytes& m : {hostmsg::IdentityRequest(), hostmsg::StartUpdate(), hostmsg::ReadMemory(0x3F3FE0, 4)})
    EXPECT_TRUE(f.Unanswered(m));
  EXPECT_TRUE(f.device.InSession()) << "a silent device still carries out its commands";
  f.device.SetSilent(false);
  EXPECT_EQ(f.Exchange(hostmsg::StartUpdate()), StatusAnswer(0));
}

// Two writes go unanswered yet land in flash, which leaves a host unsure whether they arrived. The
// third write is answered, so the accepted list holds three addresses. Sending block 0 again must
// also succeed, because programming the same data over itself raises no bit.
TEST(DeviceFaults, DropsTheNextAnswersOnly) {
  UpdatingFixture f;
  f.device.DropAnswers(2);
  EXPECT_TRUE(f.Unanswered(hostmsg::WriteBlock(0x25A000, BLOCK)));
  EXPECT_TRUE(f.Unanswered(hostmsg::WriteBlock(0x25A800, BLOCK)));
  EXPECT_EQ(f.Write(2), BlockAck());
  EXPECT_EQ(f.device.AcceptedBlockAddresses().size(), 3u) << "a lost answer does not undo the write";
  EXPECT_EQ(f.Write(0), BlockAck()) << "the resent block is accepted again";
}

// Unlike a dropped answer, a lost message has no effect on the device: the accepted list stays
// empty. Block 1 is then taken although block 0 is absent, so the device does not insist on
// consecutive blocks.
TEST(DeviceFaults, LostMessagesAreNeitherCarriedOutNorAnswered) {
  UpdatingFixture f;
  f.device.LoseNextMessages(1);
  EXPECT_TRUE(f.Unanswered(hostmsg::WriteBlock(0x25A000, BLOCK)));
  EXPECT_TRUE(f.device.AcceptedBlockAddresses().empty()) << "a lost block is not written";
  EXPECT_EQ(f.Write(1), BlockAck()) << "only the next message was lost";
}

TEST(DeviceFaults, LateAnswerIsSentNoEarlierThanItsTime) {
  SimFixture f;
  const milliseconds delay(600);
  f.device.AnswerLate(delay, 1);
  // The clock starts before the request is sent, so the measured time includes the whole delay.
  // Only a lower bound is checked, which a slow machine cannot break.
  const Clock::time_point t0 = Clock::now();
  EXPECT_EQ(f.Exchange(hostmsg::StartUpdate()), StatusAnswer(0));
  EXPECT_GE(Clock::now() - t0, delay);
}

TEST(DeviceFaults, OnlyTheGivenNumberOfAnswersIsLate) {
  SimFixture f;
  // An hour cannot run out during the test, so the first answer stays held back without any race.
  // The fixture is torn down with that answer still due, which means its destruction must not wait
  // for it.
  f.device.AnswerLate(std::chrono::hours(1), 1);
  // Handed over directly instead of through Exchange, which would wait for the answer that is
  // being held back.
  f.device.HostMessage(hostmsg::StartUpdate());
  // The second answer is not held back, and overtakes the first.
  EXPECT_EQ(f.Exchange(hostmsg::IdentityRequest())[1], 0x7E);
  // The single answer counted as sent is the identity reply, recognised above by its second byte
  // 0x7E where a vendor message has 0x52. A held answer counts as sent only when it really goes
  // out.
  EXPECT_TRUE(f.device.WaitForSent(1, WAIT_LIMIT));
  EXPECT_EQ(f.link.Pending(), 0u);
  EXPECT_EQ(f.device.SentCount(), 1u);
  EXPECT_TRUE(f.device.InSession()) << "the late answer's command was carried out";
}

TEST(DeviceFaults, InOrderDelayHoldsBackEveryLaterAnswer) {
  SimFixture f;
  f.device.DelayAnswersInOrder(std::chrono::hours(1), 1);
  f.device.HostMessage(hostmsg::StartUpdate());
  f.device.HostMessage(hostmsg::IdentityRequest());
  // Unlike a late answer, the delayed one is not overtaken: nothing at all comes meanwhile, and
  // the command behind it has not even been looked at.
  EXPECT_TRUE(f.device.WaitForReceived(2, WAIT_LIMIT));
  // The link returns an empty message when the time runs out, so 300 ms of quiet is the evidence
  // here. Both messages are known to be received by then, which rules out that the device had
  // simply not got them yet.
  EXPECT_TRUE(f.link.Next(milliseconds(300)).empty());
  EXPECT_EQ(f.device.SentCount(), 0u);
  EXPECT_TRUE(f.device.InSession()) << "the delayed answer's command was carried out";

  // A second device with a delay short enough to expire shows the release: the status comes after
  // at least 300 ms, and the identity reply follows it in command order.
  SimFixture g;
  g.device.DelayAnswersInOrder(milliseconds(300), 1);
  const Clock::time_point t0 = Clock::now();
  g.device.HostMessage(hostmsg::StartUpdate());
  g.device.HostMessage(hostmsg::IdentityRequest());
  EXPECT_EQ(g.link.Next(), StatusAnswer(0));
  EXPECT_GE(Clock::now() - t0, milliseconds(300));
  EXPECT_EQ(g.link.Next()[1], 0x7E) << "the next answer follows, not held back a second time";
}

TEST(DeviceFaults, LateAnswersKeepTheirOrderAmongThemselves) {
  SimFixture f;
  // Without a count the delay applies to all three answers below. The identity reply has to arrive
  // between the two statuses, and FinishUpdate can only be answered with 0 if StartUpdate was
  // carried out before it.
  f.device.AnswerLate(milliseconds(50));
  f.device.HostMessage(hostmsg::StartUpdate());
  f.device.HostMessage(hostmsg::IdentityRequest());
  f.device.HostMessage(hostmsg::FinishUpdate());
  EXPECT_EQ(f.link.Next(), StatusAnswer(0));
  EXPECT_EQ(f.link.Next()[1], 0x7E);
  EXPECT_EQ(f.link.Next(), StatusAnswer(0));
}

TEST(DeviceFaults, BlockAtAnAddressFailsTheGivenNumberOfTimes) {
  UpdatingFixture f;
  // 0x25A800 is block 1, that is 0x25A000 + 1 * 0x800. The fault is tied to this address and to
  // two attempts, so blocks 0 and 2 pass and the third attempt at block 1 succeeds.
  f.device.FailBlock(0x25A800, 0x33, 2);
  EXPECT_EQ(f.Write(0), BlockAck());
  EXPECT_EQ(f.Write(1), StatusAnswer(0x33));
  EXPECT_EQ(f.device.ReadFlash(0x25A800, 1)[0], 0xFF) << "a rejected block is not written";
  EXPECT_EQ(f.Write(1), StatusAnswer(0x33));
  EXPECT_EQ(f.Write(1), BlockAck());
  EXPECT_EQ(f.Write(2), BlockAck());
  // Every attempt is logged in the first list, so 0x25A800 stands there three times, for two
  // refusals and one success. The second list holds only the blocks that were acknowledged with 0.
  const std::vector<std::uint32_t> written = {0x25A000, 0x25A800, 0x25A800, 0x25A800, 0x25B000};
  const std::vector<std::uint32_t> accepted = {0x25A000, 0x25A800, 0x25B000};
  EXPECT_EQ(f.device.WriteBlockAddresses(), written);
  EXPECT_EQ(f.device.AcceptedBlockAddresses(), accepted);
}

TEST(DeviceFaults, RejectedBlockInTheAcknowledgementForm) {
  SimDeviceConfig config;
  config.blockRejectForm = BlockRejectForm::AcknowledgementWithCode;
  UpdatingFixture f(config);
  // With no limit on the count the block is still refused after the loop, so the last write shows
  // that changing the form alters only how the refusal is sent and does not lift the fault.
  f.device.FailBlock(0x25A000, 0x21, CSimulatedDevice::UNLIMITED);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(f.Write(0), BlockAck(0x21));
  f.device.SetBlockRejectForm(BlockRejectForm::Status);
  EXPECT_EQ(f.Write(0), StatusAnswer(0x21));
}

struct ScriptedCase {
  const char* szName;
  // Must be the command byte that the message carries, since the scripted status is keyed on it.
  std::uint8_t nCommand;
  Bytes message;
};

TEST(DeviceFaults, CommandsAnsweredWithAGivenStatusAreNotCarriedOut) {
  const ScriptedCase cases[] = {
      {"erase", sysex::CMD_ERASE_RANGE, hostmsg::EraseRange(0x25A000, 0x1000)},
      {"finish", sysex::CMD_FINISH_UPDATE, hostmsg::FinishUpdate()},
      {"start", sysex::CMD_START_UPDATE, hostmsg::StartUpdate()},
      {"any block", sysex::CMD_WRITE_BLOCK, hostmsg::WriteBlock(0x25A000, BLOCK)},
      {"read", sysex::CMD_READ_MEMORY, hostmsg::ReadMemory(0x3F3FE0, 4)},
  };
  for (const ScriptedCase& c : cases) {
    SCOPED_TRACE(c.szName);
    SimFixture f;
    // The session is opened before the fault is scripted; otherwise the "start" case would use up
    // one of its two scripted answers here.
    ASSERT_EQ(f.Exchange(hostmsg::StartUpdate()), StatusAnswer(0));
    // Only the first 0x800 bytes are erased, directly in the model, so no entry appears in the
    // erase list. A block write could now succeed and would change these bytes, while an erase of
    // 0x1000 would change the factory contents left in the second half. Either command would
    // therefore be noticed if it were carried out.
    f.device.WithFlash([](CFlashModel& flash) { flash.Erase(0x25A000, 0x800); });
    const Bytes flashBefore = f.device.ReadFlash(0x25A000, 0x1000);
    f.device.AnswerWithStatus(c.nCommand, 0x22, 2);
    EXPECT_EQ(f.Exchange(c.message), StatusAnswer(0x22));
    EXPECT_EQ(f.Exchange(c.message), StatusAnswer(0x22));
    EXPECT_EQ(f.device.ReadFlash(0x25A000, 0x1000), flashBefore);
    // Catches a FinishUpdate that was carried out in spite of its scripted status.
    EXPECT_TRUE(f.device.InSession());
    EXPECT_TRUE(f.device.EraseRanges().empty());
    EXPECT_TRUE(f.device.AcceptedBlockAddresses().empty());
    const Bytes third = f.Exchange(c.message);  // the script has run out
    // Which form is right depends on the case: status 0 for erase, finish and start, an
    // acknowledgement for the block, a decodable reply for the read.
    EXPECT_TRUE(third == StatusAnswer(0) || third == BlockAck() || DecodeReadReply(third).has_value());
  }
}

TEST(DeviceFaults, CorruptedReadReplyFailsItsCrcOnlyAsOftenAsAsked) {
  SimFixture f;
  f.device.CorruptReadReplies(1);
  const Bytes bad = f.Exchange(hostmsg::ReadMemory(0x3F3FE0, 4));
  const Bytes good = f.Exchange(hostmsg::ReadMemory(0x3F3FE0, 4));
  // The loop below indexes both replies by the length of the first, so a difference in size has to
  // stop the test here.
  ASSERT_EQ(bad.size(), good.size());
  EXPECT_FALSE(DecodeReadReply(bad).has_value());
  EXPECT_EQ(DecodeReadReply(good), Bytes({'1', '.', '1', '0'}));
  // The subspan leaves out the framing F0 and F7. The damage must stay within 7-bit data, so that
  // the CRC is what exposes it and not the message framing.
  for (std::uint8_t b : std::span(bad).subspan(1, bad.size() - 2)) EXPECT_LT(b, 0x80) << "still valid System Exclusive";
  std::size_t nDiffer = 0;
  for (std::size_t i = 0; i < bad.size(); ++i) nDiffer += bad[i] != good[i];
  EXPECT_EQ(nDiffer, 1u);
}

struct NoiseCase {
  NoiseKind kind;
  TraceForm form;
  // A predicate instead of fixed bytes, because for some kinds only certain properties are laid
  // down, such as a manufacturer byte that is not 0x52.
  std::function<bool(const Bytes&)> check;
  const char* szWhat;
};

TEST(DeviceFaults, NoiseOfEveryKind) {
  const NoiseCase cases[] = {
      {NoiseKind::ShortMessage, TraceForm::Short,
       [](const Bytes& m) {
         return m == Bytes{0x90, 0x3C, 0x64};
       },
       "note on"},
      {NoiseKind::TooShortSysex, TraceForm::Sysex,
       [](const Bytes& m) {
         return m == Bytes{0xF0, 0x52, 0xF7};
       },
       "F0 52 F7"},
      {NoiseKind::OtherManufacturer, TraceForm::Sysex,
       [](const Bytes& m) { return m.size() == 7 && m[1] != 0x52 && m[3] == 0x69 && m[4] == 0x00; },
       "status, not 0x52"},
      {NoiseKind::OtherModel, TraceForm::Sysex,
       [](const Bytes& m) {
         // Seven bytes shaped like a status answer from the right manufacturer, with only the
         // model byte foreign. A host that skips the model check would take it for a real status.
         return m.size() == 7 && m[1] == 0x52 && m[3] != 0x69 && m[3] != 0x6A && m[3] < 0x80 && m[4] == 0x00;
       },
       "status of a model no host accepts"},
      {NoiseKind::Truncated, TraceForm::Incomplete,
       [](const Bytes& m) { return m.size() == 6 && m[0] == 0xF0 && m.back() != 0xF7; }, "no F7"},
      {NoiseKind::Oversized, TraceForm::Sysex,
       [](const Bytes& m) {
         // All bytes between F0 and F7 must be below 0x80, because a higher one would break the
         // message up before it reached its full length.
         return m.size() > 8192 && m[0] == 0xF0 && m.back() == 0xF7 &&
                std::all_of(m.begin() + 1, m.end() - 1, [](std::uint8_t b) { return b < 0x80; });
       },
       "over 8192 bytes"},
  };
  SimFixture f;
  for (const NoiseCase& c : cases) {
    SCOPED_TRACE(c.szWhat);
    f.device.SendNoise(c.kind);
    // NextItem also gives the form in which the message arrived, which is needed to tell an
    // incomplete message from a complete one.
    const auto item = f.link.NextItem();
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->form, c.form);
    EXPECT_TRUE(c.check(item->bytes));
  }
}

TEST(DeviceFaults, BurstOfMessagesArrivesWholeAndInOrder) {
  SimFixture f;
  f.device.SendBurst(64, MakeNoiseMessage(NoiseKind::OtherModel, 0x69));
  // The burst consists of identical messages, so a different one behind it marks the end: it must
  // come 65th, after exactly 64 copies.
  f.device.SendDeviceCommand(0x05);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(f.link.Next(), MakeNoiseMessage(NoiseKind::OtherModel, 0x69)) << i;
  EXPECT_EQ(f.link.Next(), Bytes({0xF0, 0x52, 0x00, 0x69, 0x05, 0xF7}));
  EXPECT_TRUE(f.device.WaitForSent(65, WAIT_LIMIT));
  // Waiting for idle after the 65th message gives any surplus message time to be counted before
  // the exact comparison.
  EXPECT_TRUE(f.device.WaitUntilIdle(WAIT_LIMIT));
  EXPECT_EQ(f.device.SentCount(), 65u);
}

TEST(DeviceFaults, VanishesAfterTheGivenNumberOfBlocks) {
  const DisconnectKind kinds[] = {DisconnectKind::Silent, DisconnectKind::RemovePorts, DisconnectKind::RefuseOutput,
                                  DisconnectKind::StallOutput};
  for (DisconnectKind kind : kinds) {
    SCOPED_TRACE(static_cast<int>(kind));
    UpdatingFixture f;
    // The device acknowledges blocks 0 to 2 and is still present afterwards. The arrival of the
    // fourth block, at 0x25A000 + 3 * 2048 = 0x25B800, makes it vanish, and that block is neither
    // written nor answered.
    f.device.VanishAfterBlocks(3, kind);
    for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(f.Write(i), BlockAck());
    EXPECT_FALSE(f.device.Vanished());
    EXPECT_TRUE(f.Unanswered(hostmsg::WriteBlock(0x25A000 + 3 * 2048, BLOCK)));
    EXPECT_TRUE(f.device.Vanished());
    // Exactly one disconnect of the requested kind is reported to the link.
    EXPECT_EQ(f.link.Disconnects(), std::vector<DisconnectKind>{kind});
    EXPECT_TRUE(f.Unanswered(hostmsg::IdentityRequest()));
    EXPECT_TRUE(f.Unanswered(hostmsg::WriteBlock(0x25A000 + 3 * 2048, BLOCK)));
    EXPECT_EQ(f.device.AcceptedBlockAddresses().size(), 3u);
    EXPECT_EQ(f.device.ReadFlash(0x25A000 + 3 * 2048, 1)[0], 0xFF);
  }
}

TEST(DeviceFaults, VanishingLosesAnswersNotYetSent) {
  SimFixture f;
  f.device.AnswerLate(std::chrono::hours(1));
  f.device.HostMessage(hostmsg::StartUpdate());
  // The command must have reached the device before it vanishes; otherwise the test could pass
  // without an answer ever having been outstanding.
  ASSERT_TRUE(f.device.WaitForReceived(1, WAIT_LIMIT));
  f.device.Vanish(DisconnectKind::Silent);
  EXPECT_TRUE(f.device.WaitUntilIdle(WAIT_LIMIT));
  EXPECT_EQ(f.link.Pending(), 0u);
  EXPECT_EQ(f.device.SentCount(), 0u);
}

TEST(DeviceTiming, EraseAndProgramTimesDelayTheAnswerAndTheNextCommand) {
  SimDeviceConfig config;
  config.timing.erasePerSector = std::chrono::microseconds(2000);
  config.timing.programPerBlock = std::chrono::microseconds(100000);
  SimFixture f(config);
  ASSERT_EQ(f.Exchange(hostmsg::StartUpdate()), StatusAnswer(0));
  // 128 sectors of 4 KiB at 2 ms: at least 256 ms; the identity request behind it waits too.
  Clock::time_point t0 = Clock::now();
  // Both messages are handed over without waiting, so the identity request is already queued while
  // the erase is running.
  f.device.HostMessage(hostmsg::EraseRange(0x25A000, 0x80000));
  f.device.HostMessage(hostmsg::IdentityRequest());
  EXPECT_EQ(f.link.Next(), StatusAnswer(0));
  EXPECT_GE(Clock::now() - t0, milliseconds(256));
  EXPECT_EQ(f.link.Next()[1], 0x7E);
  // One block: at least 100 ms.
  t0 = Clock::now();
  // The block lies inside the range erased above, so programming it succeeds and only the delay is
  // being tested.
  EXPECT_EQ(f.Exchange(hostmsg::WriteBlock(0x25A000, BLOCK)), BlockAck());
  EXPECT_GE(Clock::now() - t0, milliseconds(100));
  // Off again: the timing model is off by default and can be switched while running.
  f.device.SetTimingModel({});
  EXPECT_EQ(f.Exchange(hostmsg::EraseRange(0x25A000, 0x80000)), StatusAnswer(0));
}

TEST(DeviceTiming, LinkRateSpacesTheDevicesMessages) {
  SimDeviceConfig config;
  config.timing.nLinkBytesPerSecond = 10000;  // 1000 bytes: 100 ms each
  SimFixture f(config);
  Bytes message(1000, 0x00);
  message.front() = 0xF0;
  message.back() = 0xF7;
  const Clock::time_point t0 = Clock::now();
  f.device.SendBurst(3, message);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(f.link.Next().size(), 1000u);
  // Three messages take 300 ms at this rate, but the bound covers just the two gaps between them,
  // so it holds whether or not the first message is itself delayed.
  EXPECT_GE(Clock::now() - t0, milliseconds(200));
}

}  // namespace
