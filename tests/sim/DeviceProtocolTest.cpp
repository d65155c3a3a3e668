// The device side of the catalogue: every host message answered byte for byte, read replies that
// decode to the flash, the host's answers to the device's own requests, a whole update, the trace.
#include <gtest/gtest.h>

#include <functional>

#include "res/PlaceholderImages.h"
#include "tests/sim/SimTestSupport.h"

namespace {

// Bytes with and without bit 7 set, so the block only survives the trip if its high bits are
// packed into 7-bit data and restored. The 0xFF also needs an erased byte to land on, and the 0x00
// can later be used to ask for a bit to rise.
const Bytes BLOCK = {0x80, 0x01, 0xFF, 0x00, 0x7F, 0x55};

struct AnswerCase {
  const char* szName;
  // Each case runs on a device of its own built from this configuration, so no session or flash
  // contents carry over between cases.
  SimDeviceConfig config;
  std::vector<Bytes> before;  // sent first, each answered (answers not checked)
  Bytes message;
  Bytes answer;  // empty: no answer at all
};

// Expected answers for one device state and one message each. The cases also fix the order of the
// checks: with update mode off the answer is 0x0B even though no session is open, so the mode is
// tested before the session. ReadMemory needs neither, because its cases get range and format
// errors without any StartUpdate.
std::vector<AnswerCase> AnswerCases() {
  SimDeviceConfig model6A;
  model6A.nModel = 0x6A;
  SimDeviceConfig modeOff;
  modeOff.bUpdateMode = false;
  SimDeviceConfig ackForm;
  ackForm.blockRejectForm = BlockRejectForm::AcknowledgementWithCode;
  Bytes badCrc = hostmsg::WriteBlock(0x25A000, BLOCK);
  // The CRC takes five 7-bit bytes in front of the closing F7, so size() - 6 is its first byte.
  // Flipping the lowest bit keeps that byte below 0x80, and the message stays valid System
  // Exclusive.
  badCrc[badCrc.size() - 6] ^= 0x01;
  Bytes cut = hostmsg::WriteBlock(0x25A000, BLOCK);
  // Removes the two bytes before the final F7 and keeps the F7 itself. The message is still
  // complete as System Exclusive but too short for the length it states, which gives BAD_MESSAGE
  // and not silence.
  cut.erase(cut.end() - 3, cut.end() - 1);
  const Bytes start = hostmsg::StartUpdate();
  const Bytes erase = hostmsg::EraseRange(0x25A000, 0x1000);
  return {
      {"identity request",
       {},
       {},
       hostmsg::IdentityRequest(),
       {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x52, 0x69, 0x00, 0x00, 0x00, 0x31, 0x30, 0x30, 0x30, 0xF7}},
      {"identity request, model 0x6A",
       model6A,
       {},
       hostmsg::IdentityRequest(),
       {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x52, 0x6A, 0x00, 0x00, 0x00, 0x31, 0x30, 0x30, 0x30, 0xF7}},
      {"identity request to every device (7F)",
       {},
       {},
       {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7},
       {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x52, 0x69, 0x00, 0x00, 0x00, 0x31, 0x30, 0x30, 0x30, 0xF7}},
      {"StartUpdate", {}, {}, hostmsg::StartUpdate(), StatusAnswer(0x00)},
      {"StartUpdate, model 0x6A", model6A, {}, hostmsg::StartUpdate(0x6A), StatusAnswer(0x00, 0x6A)},
      {"StartUpdate outside version-update mode", modeOff, {}, hostmsg::StartUpdate(), StatusAnswer(0x0B)},
      {"EraseRange outside version-update mode", modeOff, {}, erase, StatusAnswer(0x0B)},
      {"WriteBlock outside version-update mode", modeOff, {}, hostmsg::WriteBlock(0x25A000, BLOCK), StatusAnswer(0x0B)},
      {"FinishUpdate outside version-update mode", modeOff, {}, hostmsg::FinishUpdate(), StatusAnswer(0x0B)},
      {"EraseRange before StartUpdate", {}, {}, erase, StatusAnswer(simstatus::NO_SESSION)},
      {"WriteBlock before StartUpdate",
       {},
       {},
       hostmsg::WriteBlock(0x25A000, BLOCK),
       StatusAnswer(simstatus::NO_SESSION)},
      {"FinishUpdate before StartUpdate", {}, {}, hostmsg::FinishUpdate(), StatusAnswer(simstatus::NO_SESSION)},
      {"EraseRange", {}, {start}, erase, StatusAnswer(0x00)},
      {"EraseRange past the flash",
       {},
       {start},
       hostmsg::EraseRange(0x3FF000, 0x2000),
       StatusAnswer(simstatus::OUT_OF_RANGE)},
      {"WriteBlock into erased flash", {}, {start, erase}, hostmsg::WriteBlock(0x25A000, BLOCK), BlockAck(0x00)},
      {"WriteBlock, model 0x6A",
       model6A,
       {hostmsg::StartUpdate(0x6A), hostmsg::EraseRange(0x25A000, 0x1000, 0x6A)},
       hostmsg::WriteBlock(0x25A000, BLOCK, 0x6A),
       BlockAck(0x00, 0x6A)},
      {"WriteBlock with a wrong CRC", {}, {start, erase}, badCrc, StatusAnswer(simstatus::CRC_ERROR)},
      {"WriteBlock with a wrong CRC, acknowledgement form",
       ackForm,
       {start, erase},
       badCrc,
       BlockAck(simstatus::CRC_ERROR)},
      {"WriteBlock shorter than its length says", {}, {start, erase}, cut, StatusAnswer(simstatus::BAD_MESSAGE)},
      {"WriteBlock over unerased flash",
       {},
       {start},
       hostmsg::WriteBlock(0x25A000, BLOCK),
       StatusAnswer(simstatus::PROGRAM_FAILED)},
      {"FinishUpdate", {}, {start}, hostmsg::FinishUpdate(), StatusAnswer(0x00)},
      {"ReadMemory of another sub-code",
       {},
       {},
       {0xF0, 0x52, 0x00, 0x69, 0x60, 0x31, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0xF7},
       StatusAnswer(simstatus::BAD_MESSAGE)},
      {"ReadMemory past the flash",
       {},
       {},
       hostmsg::ReadMemory(FLASH_SIZE - 2, 4),
       StatusAnswer(simstatus::OUT_OF_RANGE)},
  };
}

TEST(DeviceProtocol, EveryHostMessageAnsweredByteForByte) {
  for (const AnswerCase& c : AnswerCases()) {
    SCOPED_TRACE(c.szName);
    SimFixture f(c.config);
    // The preparing messages must at least be answered, otherwise the device would not be in the
    // state that the case is about.
    for (const Bytes& m : c.before) ASSERT_FALSE(f.Exchange(m).empty());
    EXPECT_EQ(f.Exchange(c.message), c.answer);
    // A second, unwanted answer could still be on its way until the device is idle, so the link is
    // checked only afterwards.
    EXPECT_TRUE(f.device.WaitUntilIdle(WAIT_LIMIT));
    EXPECT_EQ(f.link.Pending(), 0u) << "one answer per message";
  }
}

// These messages differ from valid ones in one respect, such as the model, the manufacturer or the
// missing end byte. Silence is the right reaction, since an error status would answer something
// that was addressed to another device.
TEST(DeviceProtocol, MessagesNotForTheDeviceAreNotAnswered) {
  const std::pair<const char*, Bytes> cases[] = {
      {"StartUpdate for model 0x6A", hostmsg::StartUpdate(0x6A)},
      {"ReadMemory for model 0x6A", hostmsg::ReadMemory(0x3F3FE0, 4, 0x6A)},
      {"identity reply nobody asked for", Bytes(std::begin(g_IdentityReplyInitial), std::end(g_IdentityReplyInitial))},
      {"status nobody asked for", hostmsg::Status(0)},
      {"unknown vendor command", {0xF0, 0x52, 0x00, 0x69, 0x03, 0xF7}},
      {"another manufacturer", {0xF0, 0x41, 0x00, 0x69, 0x01, 0xF7}},
      {"identity request without its end", {0xF0, 0x7E, 0x00, 0x06, 0x01}},
      {"not System Exclusive", {0x90, 0x3C, 0x64}},
      {"empty", {}},
  };
  SimFixture f;
  for (const auto& [szName, m] : cases) EXPECT_TRUE(f.Unanswered(m)) << szName;
  // The StartUpdate for model 0x6A must not open a session on this device, which has model 0x69.
  EXPECT_FALSE(f.device.InSession());
  // Ignored messages still count as received, even the empty one.
  EXPECT_EQ(f.device.ReceivedCount(), std::size(cases));
}

TEST(DeviceProtocol, CrcFailingBlockIsNotWritten) {
  SimFixture f;
  ASSERT_EQ(f.Exchange(hostmsg::StartUpdate()), StatusAnswer(0));
  ASSERT_EQ(f.Exchange(hostmsg::EraseRange(0x25A000, 0x1000)), StatusAnswer(0));
  Bytes m = hostmsg::WriteBlock(0x25A000, BLOCK);
  // Only the lowest bit changes, so the byte stays below 0x80 and the message still parses. The
  // CRC in the message is that of the original data and no longer matches.
  m[sysex::WB_OFS_DATA + 1] ^= 0x01;  // a data byte changed on the way
  EXPECT_EQ(f.Exchange(m), StatusAnswer(simstatus::CRC_ERROR));
  EXPECT_EQ(f.device.ReadFlash(0x25A000, 6), Bytes(6, 0xFF));
  EXPECT_TRUE(f.device.AcceptedBlockAddresses().empty());
  // The address list of attempts includes the refused block, while the accepted list above stays
  // empty.
  EXPECT_EQ(f.device.WriteBlockAddresses(), std::vector<std::uint32_t>{0x25A000});
  // Nothing was programmed by the damaged message, so the range is still erased and the intact
  // block can be sent again without another erase.
  EXPECT_EQ(f.Exchange(hostmsg::WriteBlock(0x25A000, BLOCK)), BlockAck());
  EXPECT_EQ(f.device.ReadFlash(0x25A000, 6), BLOCK);
}

// Flash programming can only clear bits. Writing equal data clears nothing new and is accepted,
// which lets a host resend a block whose answer was lost. Changing one byte from 0x00 to 0x01
// would need a bit to rise, and that takes an erase.
TEST(DeviceProtocol, SameBlockTwiceIsAcceptedAChangedOneIsNot) {
  SimFixture f;
  ASSERT_EQ(f.Exchange(hostmsg::StartUpdate()), StatusAnswer(0));
  ASSERT_EQ(f.Exchange(hostmsg::EraseRange(0x25A000, 0x1000)), StatusAnswer(0));
  EXPECT_EQ(f.Exchange(hostmsg::WriteBlock(0x25A000, BLOCK)), BlockAck());
  EXPECT_EQ(f.Exchange(hostmsg::WriteBlock(0x25A000, BLOCK)), BlockAck());
  Bytes other = BLOCK;
  other[3] = 0x01;  // was 0x00: a bit must rise
  EXPECT_EQ(f.Exchange(hostmsg::WriteBlock(0x25A000, other)), StatusAnswer(simstatus::PROGRAM_FAILED));
}

TEST(DeviceProtocol, ReadReplyDecodesToTheFlashBytes) {
  SimDeviceConfig config;
  // Three different tags, so a reply that came from the wrong area would be noticed.
  config.areaTags = {"1.00", "1.05", "1.10"};
  SimFixture f(config);
  // The lengths cover a few bytes, a whole block of 2048, one byte more than a block, nothing at
  // all, and the whole MAIN area of 0x19A000 bytes.
  const struct {
    std::uint32_t nAddress, nLength;
  } reads[] = {{0x03FFE0, 4},    {0x219FE0, 4}, {0x3F3FE0, 4},    {0x3F3FE0, 32},    {0x25A000, 6},
               {0x25A000, 2048}, {0x3F3FE0, 0}, {0x25A000, 2049}, {0x000000, 16383}, {0x25A000, 0x19A000}};
  for (const auto& r : reads) {
    SCOPED_TRACE(r.nLength);
    // Up to a block in one reply, a longer read in replies of a block each, in address order.
    f.device.HostMessage(hostmsg::ReadMemory(r.nAddress, r.nLength));
    // Rounds up to whole blocks: 2049 bytes need 2 replies, 16383 need 8 and 0x19A000 need 820. A
    // length of zero would round to no reply, but the device sends one empty reply, hence the
    // special case.
    const std::uint32_t nReplies = r.nLength == 0 ? 1 : (r.nLength + READ_REPLY_MAX - 1) / READ_REPLY_MAX;
    Bytes data;
    for (std::uint32_t i = 0; i < nReplies; ++i) {
      const auto part = DecodeReadReply(f.link.Next(WAIT_LIMIT));
      ASSERT_TRUE(part.has_value()) << "reply " << i;
      // Every part is full except possibly the last, which carries the remainder: 1 byte for a
      // length of 2049, and 16383 - 7 * 2048 = 2047 bytes for 16383.
      EXPECT_EQ(part->size(), std::min(READ_REPLY_MAX, r.nLength - i * READ_REPLY_MAX));
      data.insert(data.end(), part->begin(), part->end());
    }
    EXPECT_EQ(data, f.device.ReadFlash(r.nAddress, r.nLength));
    // The device has to be idle before the link can be called empty, so that a surplus reply is
    // not missed.
    ASSERT_TRUE(f.device.WaitUntilIdle(WAIT_LIMIT));
    EXPECT_EQ(f.link.Pending(), 0u);
  }
  EXPECT_EQ(DecodeReadReply(f.Exchange(hostmsg::ReadMemory(0x03FFE0, 4))), Bytes({'1', '.', '0', '0'}));
  EXPECT_EQ(DecodeReadReply(f.Exchange(hostmsg::ReadMemory(0x219FE0, 4))), Bytes({'1', '.', '0', '5'}));
  EXPECT_EQ(DecodeReadReply(f.Exchange(hostmsg::ReadMemory(0x3F3FE0, 4))), Bytes({'1', '.', '1', '0'}));
}

TEST(DeviceProtocol, ReadReplyOfFourBytesByteForByte) {
  SimFixture f;
  f.device.WithFlash([](CFlashModel& flash) {
    const Bytes tag = {0x80, 0x01, 0xFF, 0x7F};
    // Store replaces the bytes outright. Programming could not do this, because the tag "1.10" is
    // already there and going from 0x31 to 0x80 would need a bit to rise.
    flash.Store(0x3F3FE0, tag);
  });
  // F0 52 00 69 60 04 30 00 00, length 04 00, packed 52 00 01 7F 7F, CRC, F7.
  const Bytes reply = f.Exchange(hostmsg::ReadMemory(0x3F3FE0, 4));
  // The packed data starts with a byte that collects bit 7 of the bytes after it, with the first
  // data byte in bit 6. In 80 01 FF 7F the first and third bytes have bit 7 set, giving 0x40 +
  // 0x10 = 0x50, followed by the low seven bits 00 01 7F 7F.
  const Bytes head = {0xF0, 0x52, 0x00, 0x69, 0x60, 0x04, 0x30, 0x00, 0x00, 0x04, 0x00, 0x50, 0x00, 0x01, 0x7F, 0x7F};
  // 16 bytes of header and packed data, 5 bytes of CRC and the closing F7 make 22.
  ASSERT_EQ(reply.size(), 22u);
  EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 16), head);
  const std::uint8_t data[] = {0x80, 0x01, 0xFF, 0x7F};
  // The CRC is calculated over the four original bytes, not over their packed form.
  EXPECT_EQ(Get7x5(reply.data() + 16), Crc32(data, 4));
  EXPECT_EQ(reply.back(), 0xF7);
}

TEST(DeviceProtocol, ModeCanBeSwitchedWhileRunning) {
  SimFixture f;
  // The mode is looked at for each command, so a refused StartUpdate succeeds as soon as the mode
  // is back on, without a restart of the device.
  f.device.SetUpdateMode(false);
  EXPECT_EQ(f.Exchange(hostmsg::StartUpdate()), StatusAnswer(0x0B));
  f.device.SetUpdateMode(true);
  EXPECT_EQ(f.Exchange(hostmsg::StartUpdate()), StatusAnswer(0x00));
  EXPECT_TRUE(f.device.InSession());
  EXPECT_EQ(f.Exchange(hostmsg::FinishUpdate()), StatusAnswer(0x00));
  EXPECT_FALSE(f.device.InSession());
}

// ---- the device's own requests and the host's answers ----

struct RequestCase {
  const char* szName;
  // Makes the device send its request; the expected bytes of that request are in the next field.
  std::function<void(CSimulatedDevice&)> ask;
  Bytes request;
  DeviceRequest kind;
  Bytes hostAnswer;
  // Whether the device judges the answer to be correct. A wrong answer is still recorded and still
  // belongs to its request, so bSolicited is true in either case.
  bool bValid;
};

TEST(DeviceRequests, SentAsTheCatalogueSaysAndHostAnswersRecorded) {
  Bytes identityReply(std::begin(g_IdentityReplyInitial), std::end(g_IdentityReplyInitial));
  Bytes identityReply69 = identityReply;
  // Byte 6 of an identity reply is the model. The device accepts the host's initial reply as it
  // stands as well as one that carries 0x69 there.
  identityReply69[6] = 0x69;
  Bytes badRevision = identityReply;
  // Byte 13 is the last character of the revision, just before the F7. Changing it makes the reply
  // invalid to the device.
  badRevision[13] = '1';
  const RequestCase cases[] = {
      {"identity",
       [](CSimulatedDevice& d) { d.SendIdentityRequest(); },
       {0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7},
       DeviceRequest::Identity,
       identityReply,
       true},
      {"identity, answered with the model",
       [](CSimulatedDevice& d) { d.SendIdentityRequest(); },
       {0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7},
       DeviceRequest::Identity,
       identityReply69,
       true},
      {"identity, answered with another revision",
       [](CSimulatedDevice& d) { d.SendIdentityRequest(); },
       {0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7},
       DeviceRequest::Identity,
       badRevision,
       false},
      {"command 0x01",
       [](CSimulatedDevice& d) { d.SendDeviceCommand(0x01); },
       {0xF0, 0x52, 0x00, 0x69, 0x01, 0xF7},
       DeviceRequest::Command01,
       StatusAnswer(0),
       true},
      {"command 0x04",
       [](CSimulatedDevice& d) { d.SendDeviceCommand(0x04); },
       {0xF0, 0x52, 0x00, 0x69, 0x04, 0xF7},
       DeviceRequest::Command04,
       StatusAnswer(0),
       true},
      {"command 0x05",
       [](CSimulatedDevice& d) { d.SendDeviceCommand(0x05); },
       {0xF0, 0x52, 0x00, 0x69, 0x05, 0xF7},
       DeviceRequest::Command05,
       StatusAnswer(0),
       true},
      {"command 0x05, answered with a code",
       [](CSimulatedDevice& d) { d.SendDeviceCommand(0x05); },
       {0xF0, 0x52, 0x00, 0x69, 0x05, 0xF7},
       DeviceRequest::Command05,
       StatusAnswer(3),
       false},
      {"command 0x05, answered for another model",
       [](CSimulatedDevice& d) { d.SendDeviceCommand(0x05); },
       {0xF0, 0x52, 0x00, 0x69, 0x05, 0xF7},
       DeviceRequest::Command05,
       StatusAnswer(0, 0x6A),
       false},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.szName);
    SimFixture f;
    c.ask(f.device);
    // The request has to be out before the host answers, otherwise the answer would arrive with no
    // open request to match.
    EXPECT_EQ(f.link.Next(), c.request);
    // Besides checking for silence, this gives the device time to take in the answer before its
    // record is read below.
    EXPECT_TRUE(f.Unanswered(c.hostAnswer)) << "the device does not answer an answer";
    const auto answers = f.device.HostAnswers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].bSolicited);
    EXPECT_EQ(answers[0].request, c.kind);
    EXPECT_EQ(answers[0].bValid, c.bValid);
    EXPECT_EQ(answers[0].bytes, c.hostAnswer);
  }
}

// A status does not say which command it answers, so the order of the requests has to decide. With
// 0x04, identity and 0x01 open, the first status goes to 0x04, the identity reply to the identity
// request and the second status to 0x01. The last status finds no open request left and is
// recorded as unsolicited.
TEST(DeviceRequests, AnswersAreMatchedToTheOldestOpenRequestOfTheirKind) {
  SimFixture f;
  f.device.SendDeviceCommand(0x04);
  f.device.SendIdentityRequest();
  f.device.SendDeviceCommand(0x01);
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(f.link.Next().empty());
  EXPECT_TRUE(f.Unanswered(hostmsg::Status(0)));
  EXPECT_TRUE(f.Unanswered(Bytes(std::begin(g_IdentityReplyInitial), std::end(g_IdentityReplyInitial))));
  EXPECT_TRUE(f.Unanswered(hostmsg::Status(0)));
  EXPECT_TRUE(f.Unanswered(hostmsg::Status(0)));  // one too many
  const auto answers = f.device.HostAnswers();
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[0].request, DeviceRequest::Command04);
  EXPECT_EQ(answers[1].request, DeviceRequest::Identity);
  EXPECT_EQ(answers[2].request, DeviceRequest::Command01);
  EXPECT_FALSE(answers[3].bSolicited);
}

// ---- a whole update, driven through the link as the host drives it ----

TEST(DeviceUpdate, FullSequenceLeavesMainEqualToImage143) {
  SimFixture f;
  const Bytes image = MakePlaceholderImage(143);
  const FlashArea& main = g_FlashAreas[AREA_MAIN];
  // A copy of everything below the end of UPDATER, compared again after the update to show that
  // the update stays within MAIN.
  const Bytes bootBefore = f.device.ReadFlash(0, g_FlashAreas[AREA_UPDATER].nEnd);
  ASSERT_EQ(f.device.VersionTag(AREA_MAIN), "1.10");

  ASSERT_EQ(DecodeReadReply(f.Exchange(hostmsg::ReadMemory(main.nTagAddress, 4))), Bytes({'1', '.', '1', '0'}));
  EXPECT_EQ(f.Exchange(hostmsg::IdentityRequest())[6], 0x69);
  EXPECT_EQ(f.Exchange(hostmsg::StartUpdate()), StatusAnswer(0));
  // The last sector of MAIN, 0x3F3000 to 0x3F3FFF, holds the version tag at 0x3F3FE0 and is erased
  // first. The tag returns only with the final block at 0x3F3800, so a host that reads it in
  // between does not see a valid version.
  EXPECT_EQ(f.Exchange(hostmsg::EraseRange(0x3F3000, 0x1000)), StatusAnswer(0));
  // Covers all of MAIN, from 0x25A000 up to 0x3F4000, including the sector that was just erased.
  // Erasing a range twice does no harm.
  EXPECT_EQ(f.Exchange(hostmsg::EraseRange(0x25A000, 0x19A000)), StatusAnswer(0));
  std::vector<std::uint32_t> expected;
  for (std::uint32_t nOffset = 0; nOffset < image.size(); nOffset += 2048) {
    expected.push_back(main.nStart + nOffset);
    // Taking 2048 bytes each time relies on the image being a whole number of blocks: 820 * 2048 =
    // 0x19A000 bytes. A shorter last piece would make subspan reach past the end.
    const auto block = std::span<const std::uint8_t>(image).subspan(nOffset, 2048);
    ASSERT_EQ(f.Exchange(hostmsg::WriteBlock(main.nStart + nOffset, block)), BlockAck()) << nOffset;
  }
  EXPECT_EQ(f.Exchange(hostmsg::FinishUpdate()), StatusAnswer(0));

  EXPECT_EQ(expected.size(), 820u);
  EXPECT_EQ(f.device.AcceptedBlockAddresses(), expected);
  // Both lists equal the expected one, so each block was sent once, in ascending order, and none
  // was refused.
  EXPECT_EQ(f.device.WriteBlockAddresses(), expected);
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> erases = {{0x3F3000, 0x1000}, {0x25A000, 0x19A000}};
  EXPECT_EQ(f.device.EraseRanges(), erases);
  EXPECT_TRUE(f.device.ReadFlash(main.nStart, main.nEnd - main.nStart) == image);
  EXPECT_EQ(f.device.VersionTag(AREA_MAIN), "1.12");
  EXPECT_TRUE(f.device.ReadFlash(0, g_FlashAreas[AREA_UPDATER].nEnd) == bootBefore) << "BOOT and UPDATER untouched";
  EXPECT_EQ(DecodeReadReply(f.Exchange(hostmsg::ReadMemory(main.nTagAddress, 4))), Bytes({'1', '.', '1', '2'}));

  const auto kinds = f.device.ReceivedKinds();
  // One read, one identity request, one StartUpdate, two erases, 820 blocks, one FinishUpdate and
  // the closing read add up to 827.
  ASSERT_EQ(kinds.size(), 827u);
  EXPECT_EQ(kinds[0], HostMessageKind::ReadMemory);
  EXPECT_EQ(kinds[1], HostMessageKind::IdentityRequest);
  EXPECT_EQ(kinds[2], HostMessageKind::StartUpdate);
  EXPECT_EQ(kinds[3], HostMessageKind::EraseRange);
  EXPECT_EQ(kinds[4], HostMessageKind::EraseRange);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), HostMessageKind::WriteBlock), 820);
  // Five messages come before the 820 blocks, at indexes 0 to 4, so the blocks take 5 to 824 and
  // FinishUpdate is at 825.
  EXPECT_EQ(kinds[825], HostMessageKind::FinishUpdate);
  // As many messages sent as received: one answer for each.
  EXPECT_EQ(f.device.Sent().size(), 827u);
}

// ---- recording and trace ----

TEST(DeviceTrace, RecordsBothDirectionsInOrderAsHexLines) {
  SimFixture f;
  std::vector<std::string> sunk;
  std::mutex mutex;
  // The device works on a thread of its own, so the sink must expect to be called while the test
  // thread is running. The lock guards the list for both sides.
  f.device.SetTraceSink([&](const TraceRecord& r) {
    std::lock_guard lock(mutex);
    sunk.push_back(FormatTraceLine(r));
  });
  // Exchange waits for the answer, so request and answer stand next to each other in the trace and
  // the order of the lines is fixed.
  f.Exchange(hostmsg::IdentityRequest());
  f.Exchange(hostmsg::StartUpdate());
  f.device.SendNoise(NoiseKind::ShortMessage);
  f.device.SendNoise(NoiseKind::Truncated);
  // Two answers and two noise messages. Waiting for all four and then for idle ensures that the
  // trace is complete before it is compared.
  ASSERT_TRUE(f.device.WaitForSent(4, WAIT_LIMIT));
  ASSERT_TRUE(f.device.WaitUntilIdle(WAIT_LIMIT));
  const std::string expected =
      "->DEVICE F0 7E 00 06 01 F7\n"
      "<-DEVICE F0 7E 00 06 02 52 69 00 00 00 31 30 30 30 F7\n"
      "->DEVICE F0 52 00 69 01 F7\n"
      "<-DEVICE F0 52 00 69 00 00 F7\n"
      "<-DEVICE (short) 90 3C 64\n"
      "<-DEVICE (incomplete) F0 52 00 69 00 00\n";
  const auto trace = f.device.Trace();
  EXPECT_EQ(FormatTrace(trace), expected);
  std::string fromSink;
  {
    std::lock_guard lock(mutex);
    // A single formatted line has no line end, whereas the text of a whole trace has one after
    // each record, so it is added here to make the two comparable.
    for (const std::string& line : sunk) fromSink += line + "\n";
  }
  EXPECT_EQ(fromSink, expected);
  EXPECT_EQ(f.device.Received().size(), 2u);
  // Noise counts as sent although nothing asked for it, so four messages went out against two that
  // came in.
  EXPECT_EQ(f.device.Sent().size(), 4u);
  EXPECT_LE(trace.front().at, trace.back().at);
}

}  // namespace
