// The dispatcher as a table: message in → reply code, model, read-back state, signal, automatic
// answer. Messages are handed over in buffers of their exact length, so AddressSanitizer catches
// any read beyond the bytes that arrived.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <vector>

#include "platform/virtual/VirtualMidiBus.h"
#include "protocol/Codec.h"
#include "protocol/DeviceLink.h"
#include "tests/support/LinkProbe.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadReply(std::uint8_t nModel, const Bytes& data) {
  Bytes out(data.size() + 64);
  out.resize(sysex::BuildReadMemoryReply(out, nModel, data.data(), static_cast<int>(data.size())));
  return out;
}

Bytes WithCrcAltered(Bytes message) {
  message[message.size() - 3] ^= 0x01;  // a bit of the CRC's third group
  return message;
}

class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() : link(bus, timing) {
    bus.AddOutputDevice("sink", [this](std::span<const std::uint8_t> bytes) {
      std::lock_guard lock(mutex);
      answers.emplace_back(bytes.begin(), bytes.end());
    });
    EXPECT_EQ(Probe(link).m_midiOut.Open(0), 1);
  }

  // Dispatches one message from a buffer of exactly its size.
  void Dispatch(const Bytes& message) {
    auto exact = std::make_unique<std::uint8_t[]>(message.size());
    std::copy(message.begin(), message.end(), exact.get());
    link.DispatchMessage(exact.get(), static_cast<std::uint32_t>(message.size()));
  }
  // Whether the open wait was answered (which closes it).
  bool Signalled() {
    LedgerAnswer answer;
    return Probe(link).m_replyLedger.Wait(std::chrono::milliseconds(0), &answer) == CReplyLedger::WaitResult::Answered;
  }
  // Opens a wait for any answer, as a worker does before each command.
  void Await(std::uint32_t nKinds = REPLY_KIND_ANY) { Probe(link).m_replyLedger.Expect(nKinds); }
  std::vector<Bytes> Answers() {
    std::lock_guard lock(mutex);
    return answers;
  }

  CVirtualMidiBus bus;
  TimingTable timing = g_DefaultTiming.Scaled(0.01);
  CDeviceLink link;
  std::mutex mutex;
  std::vector<Bytes> answers;
};

struct DispatchCase {
  const char* name;
  Bytes message;
  std::optional<std::int32_t> code;  // nullopt: unchanged
  bool bSignal;
  std::optional<std::uint8_t> model;  // the device model the message leaves, if it sets one
  Bytes answer;                       // the automatic answer, if any
};

constexpr std::int32_t PRESET_CODE = 77;  // a code no message sets, to see "unchanged"

const Bytes kHostIdentityReply = {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x52, 0x00, 0x00,
                                  0x00, 0x00, 0x31, 0x30, 0x30, 0x30, 0xF7};
const Bytes kStatusOk = {0xF0, 0x52, 0x00, 0x69, 0x00, 0x00, 0xF7};

std::vector<DispatchCase> Cases() {
  return {
      {"status 0", {0xF0, 0x52, 0x00, 0x69, 0x00, 0x00, 0xF7}, 0, true, {}, {}},
      {"status 11", {0xF0, 0x52, 0x00, 0x69, 0x00, 0x0B, 0xF7}, 11, true, {}, {}},
      {"status 5", {0xF0, 0x52, 0x00, 0x69, 0x00, 0x05, 0xF7}, 5, true, {}, {}},
      {"other model", {0xF0, 0x52, 0x00, 0x6A, 0x00, 0x00, 0xF7}, {}, false, {}, {}},
      {"ack, any device byte", {0xF0, 0x52, 0x05, 0x69, 0x02, 0xF7}, 0, true, {}, {}},
      {"identity reply, other manufacturer",
       {0xF0, 0x7E, 0x7F, 0x06, 0x02, 0x41, 0x6A, 0x00, 0x00, 0x00, 0x31, 0x30, 0x30, 0x30, 0xF7},
       0,
       true,
       0x6A,
       {}},
      {"identity request", {0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7}, {}, false, {}, kHostIdentityReply},
      {"device command 01", {0xF0, 0x52, 0x00, 0x69, 0x01, 0xF7}, {}, false, {}, kStatusOk},
      {"device command 04", {0xF0, 0x52, 0x00, 0x69, 0x04, 0xF7}, {}, false, {}, kStatusOk},
      {"device command 05", {0xF0, 0x52, 0x00, 0x69, 0x05, 0xF7}, {}, false, {}, kStatusOk},
      {"command 03 dropped", {0xF0, 0x52, 0x00, 0x69, 0x03, 0xF7}, {}, false, {}, {}},
      {"command 0A dropped", {0xF0, 0x52, 0x00, 0x69, 0x0A, 0xF7}, {}, false, {}, {}},
      {"command 61 dropped", {0xF0, 0x52, 0x00, 0x69, 0x61, 0xF7}, {}, false, {}, {}},
      {"not a SysEx", {0x90, 0x52, 0x00, 0x69, 0x00, 0x00, 0xF7}, {}, false, {}, {}},
      {"other manufacturer", {0xF0, 0x41, 0x00, 0x69, 0x00, 0x00, 0xF7}, {}, false, {}, {}},
      {"universal, not general information", {0xF0, 0x7E, 0x00, 0x07, 0x02, 0x52, 0x69, 0xF7}, {}, false, {}, {}},
      {"universal, other sub-ID 2", {0xF0, 0x7E, 0x00, 0x06, 0x03, 0xF7}, {}, false, {}, {}},
      {"read mark not 04", {0xF0, 0x52, 0x00, 0x69, 0x60, 0x05, 0x30, 0xF7}, {}, true, {}, {}},
      {"read sub-code not 30", {0xF0, 0x52, 0x00, 0x69, 0x60, 0x04, 0x31, 0xF7}, REPLY_READ_FAILED, true, {}, {}},
      // Too short for their kind: dropped without effect, nothing read past the end.
      {"one byte", {0xF0}, {}, false, {}, {}},
      {"vendor without command", {0xF0, 0x52, 0x00, 0x69}, {}, false, {}, {}},
      {"status without code", {0xF0, 0x52, 0x00, 0x69, 0x00}, {}, false, {}, {}},
      {"identity reply without model", {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x52}, {}, false, {}, {}},
      {"read reply without length", {0xF0, 0x52, 0x00, 0x69, 0x60, 0x04, 0x30, 0x00, 0x00, 0x04}, {}, false, {}, {}},
      {"read reply cut in its data",
       {0xF0, 0x52, 0x00, 0x69, 0x60, 0x04, 0x30, 0x00, 0x00, 0x04, 0x00, 0x00, 0x31, 0x2E},
       {},
       false,
       {},
       {}},
  };
}

TEST_F(DispatcherTest, TableOfMessages) {
  for (const DispatchCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    Probe(link).m_nModelId = 0x69;
    Probe(link).m_nReplyCode = PRESET_CODE;
    Probe(link).m_nDeviceModel = 0x00;
    Await();
    const std::size_t nAnswersBefore = Answers().size();

    Dispatch(c.message);

    EXPECT_EQ(Probe(link).m_nReplyCode, c.code.value_or(PRESET_CODE));
    EXPECT_EQ(Signalled(), c.bSignal);
    EXPECT_EQ(Probe(link).m_nDeviceModel, c.model.value_or(0x00));
    const auto answers = Answers();
    if (c.answer.empty()) {
      EXPECT_EQ(answers.size(), nAnswersBefore);
    } else {
      ASSERT_EQ(answers.size(), nAnswersBefore + 1);
      EXPECT_EQ(answers.back(), c.answer);
    }
  }
}

TEST_F(DispatcherTest, AutomaticAnswersCarryTheAcceptedModel) {
  Probe(link).m_nModelId = 0x6A;
  link.SetIdentityReplyModel(0x6A);
  Dispatch({0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7});
  Dispatch({0xF0, 0x52, 0x00, 0x6A, 0x04, 0xF7});
  const auto answers = Answers();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0][6], 0x6A);
  EXPECT_EQ(answers[1], (Bytes{0xF0, 0x52, 0x00, 0x6A, 0x00, 0x00, 0xF7}));
}

TEST_F(DispatcherTest, AutomaticAnswerLeavesTheCommandBufferAlone) {
  // A worker's command half-built in the command buffer survives an automatic answer.
  std::fill(std::begin(Probe(link).m_TxBuffer), std::begin(Probe(link).m_TxBuffer) + 16, std::uint8_t{0x55});
  Dispatch({0xF0, 0x52, 0x00, 0x69, 0x01, 0xF7});
  ASSERT_EQ(Answers().size(), 1u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(Probe(link).m_TxBuffer[i], 0x55) << i;
}

TEST_F(DispatcherTest, ReadRepliesAppendAcceptedData) {
  Probe(link).m_nReadTotal = 0;
  Await();
  Dispatch(ReadReply(0x69, {'1', '.', '1', '2'}));
  EXPECT_EQ(Probe(link).m_nReplyCode, REPLY_OK);
  EXPECT_TRUE(Signalled());
  EXPECT_EQ(Probe(link).m_nReadTotal, 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Probe(link).m_ReadBuffer.data()), 4), "1.12");

  Await();
  Dispatch(ReadReply(0x69, {'1', '.', '0', '0'}));
  EXPECT_EQ(Probe(link).m_nReadTotal, 8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Probe(link).m_ReadBuffer.data()), 8), "1.121.00");
}

TEST_F(DispatcherTest, ReadReplyOfSixBytesWritesExactlySix) {
  Probe(link).m_nReadTotal = 0;
  std::fill_n(Probe(link).m_ReadBuffer.begin(), 8, std::uint8_t{0xEE});
  Await();
  Dispatch(ReadReply(0x69, {0x80, 0x01, 0xFF, 0x7F, 0x00, 0x81}));
  EXPECT_EQ(Probe(link).m_nReadTotal, 6);
  EXPECT_EQ(Probe(link).m_ReadBuffer[5], 0x81);
  EXPECT_EQ(Probe(link).m_ReadBuffer[6], 0xEE);
}

TEST_F(DispatcherTest, ReadReplyWithBadCrcFailsAndKeepsTheTotal) {
  Probe(link).m_nReadTotal = 0;
  Probe(link).m_nReplyCode = REPLY_OK;
  Await();
  Dispatch(WithCrcAltered(ReadReply(0x69, {'1', '.', '1', '2'})));
  EXPECT_EQ(Probe(link).m_nReplyCode, REPLY_READ_FAILED);
  EXPECT_TRUE(Signalled());
  EXPECT_EQ(Probe(link).m_nReadTotal, 0);
}

TEST_F(DispatcherTest, ReadReplyThatWouldOverflowTheBufferIsRejected) {
  const std::int32_t nNearEnd = static_cast<std::int32_t>(READ_BUFFER_SIZE) - 2;
  Probe(link).m_nReadTotal = nNearEnd;
  Probe(link).m_ReadBuffer[READ_BUFFER_SIZE - 1] = 0xEE;
  Await();
  Dispatch(ReadReply(0x69, {'1', '.', '1', '2'}));
  EXPECT_EQ(Probe(link).m_nReplyCode, REPLY_READ_FAILED);
  EXPECT_TRUE(Signalled());
  EXPECT_EQ(Probe(link).m_nReadTotal, nNearEnd);
  EXPECT_EQ(Probe(link).m_ReadBuffer[READ_BUFFER_SIZE - 1], 0xEE);
}

// A wait takes only the kinds of answer its command can have: an answer of another kind (one
// that came too late for an earlier command) changes no reply state, signals nothing and writes
// nothing into the read-back buffer; automatic answers go out whatever is awaited.
TEST_F(DispatcherTest, AnswersOfKindsNotAwaitedChangeNothing) {
  const struct {
    const char* name;
    std::uint32_t nAwaited;
    Bytes message;
    bool bTaken;
  } cases[] = {
      {"block ack while a status is awaited", REPLY_KIND_STATUS, {0xF0, 0x52, 0x00, 0x69, 0x02, 0xF7}, false},
      {"status while a block answer is awaited", REPLY_KIND_BLOCK | REPLY_KIND_STATUS, kStatusOk, true},
      {"identity reply while a status is awaited",
       REPLY_KIND_STATUS,
       {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x52, 0x6A, 0x00, 0x00, 0x00, 0x31, 0x30, 0x30, 0x30, 0xF7},
       false},
      {"read reply while a block answer is awaited", REPLY_KIND_BLOCK | REPLY_KIND_STATUS,
       ReadReply(0x69, {'1', '.', '1', '2'}), false},
      {"read reply while a read is awaited", REPLY_KIND_READ | REPLY_KIND_STATUS, ReadReply(0x69, {'1', '.', '1', '2'}),
       true},
      {"block ack while a read is awaited",
       REPLY_KIND_READ | REPLY_KIND_STATUS,
       {0xF0, 0x52, 0x00, 0x69, 0x02, 0xF7},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Probe(link).m_nReplyCode = PRESET_CODE;
    Probe(link).m_nDeviceModel = 0x00;
    Probe(link).m_nReadTotal = 0;
    Await(c.nAwaited);
    Dispatch(c.message);
    EXPECT_EQ(Signalled(), c.bTaken);
    EXPECT_EQ(Probe(link).m_nReplyCode != PRESET_CODE, c.bTaken);
    EXPECT_EQ(Probe(link).m_nDeviceModel, 0x00);
    EXPECT_EQ(Probe(link).m_nReadTotal, c.bTaken && c.message[4] == 0x60 ? 4 : 0);
  }
  // The device's own requests are answered whatever the worker waits for.
  Await(REPLY_KIND_READ);
  Dispatch({0xF0, 0x52, 0x00, 0x69, 0x01, 0xF7});
  EXPECT_EQ(Answers().size(), 1u);
}

// Answers nobody waits for are counted by the ledger and change nothing; the next wait is not
// answered by them.
TEST_F(DispatcherTest, AnswerWhileNoCommandWaitsIsCountedAndNotTaken) {
  Probe(link).m_nReplyCode = PRESET_CODE;
  Dispatch({0xF0, 0x52, 0x00, 0x69, 0x02, 0xF7});
  EXPECT_EQ(Probe(link).m_nReplyCode, PRESET_CODE);
  Await();
  EXPECT_FALSE(Signalled());
  EXPECT_EQ(Probe(link).m_replyLedger.Anomalies(AnswerAnomaly::NoWait), 1);
  EXPECT_EQ(Probe(link).m_replyLedger.AnomaliesOfKinds(REPLY_KIND_BLOCK), 1);
}

// A read reply of another length than the one awaited is a late reply to an earlier read: it is
// not taken and writes nothing into the read-back buffer.
TEST_F(DispatcherTest, ReadReplyOfAnotherLengthIsNotTaken) {
  Probe(link).m_nReadTotal = 0;
  Probe(link).m_replyLedger.Expect(REPLY_KIND_READ | REPLY_KIND_STATUS, 8);
  Dispatch(ReadReply(0x69, {'1', '.', '1', '2'}));
  EXPECT_EQ(Probe(link).m_nReadTotal, 0);
  EXPECT_EQ(Probe(link).m_replyLedger.Anomalies(AnswerAnomaly::OtherKind), 1);
  Dispatch(ReadReply(0x69, {1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_TRUE(Signalled());
  EXPECT_EQ(Probe(link).m_nReadTotal, 8);
}

}  // namespace
