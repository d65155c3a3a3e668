// Reassembly of SysEx pieces: chunks, interleaved and garbage bytes, the bound.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/midi-common/SysexAssembler.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Sysex(std::size_t nLength, std::uint8_t seed = 1) {
  Bytes b(nLength);
  b.front() = 0xF0;
  for (std::size_t i = 1; i + 1 < nLength; ++i) b[i] = static_cast<std::uint8_t>((i * 7 + seed) & 0x7F);
  b.back() = 0xF7;
  return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Piece {
  Bytes bytes;
  bool bInterrupt = false;  // a short-message event instead of bytes
};

struct AssemblyCase {
  const char* szWhat;
  std::size_t nLimit;
  std::vector<Piece> pieces;
  std::vector<Bytes> expected;
  std::uint64_t nDiscarded;
};

std::vector<Piece> Chunked(const Bytes& message, std::size_t nChunk) {
  std::vector<Piece> pieces;
  for (std::size_t i = 0; i < message.size(); i += nChunk)
    pieces.push_back({Bytes(message.begin() + static_cast<long>(i),
                            message.begin() + static_cast<long>(std::min(message.size(), i + nChunk)))});
  return pieces;
}

std::vector<AssemblyCase> Cases() {
  const Bytes block = Sysex(2359);
  const Bytes big = Sysex(9000, 3);
  std::vector<AssemblyCase> cases;
  cases.push_back({"one whole message", 65536, {{Sysex(6)}}, {Sysex(6)}, 0});
  cases.push_back({"a block in 256-byte chunks (as ALSA delivers it)", 65536, Chunked(block, 256), {block}, 0});
  cases.push_back({"a message above the host buffer in 1-byte chunks", 65536, Chunked(big, 1), {big}, 0});
  cases.push_back({"two messages in one chunk", 65536, {{Cat({Sysex(6), Sysex(10, 2)})}}, {Sysex(6), Sysex(10, 2)}, 0});
  {
    Bytes withClock = Sysex(12);
    withClock.insert(withClock.begin() + 5, 0xF8);  // timing clock inside the SysEx
    withClock.insert(withClock.begin() + 8, 0xFE);  // active sensing
    cases.push_back({"real-time bytes inside are skipped", 65536, {{withClock}}, {Sysex(12)}, 0});
  }
  cases.push_back({"garbage before and between messages is skipped",
                   65536,
                   {{Bytes{0x12, 0x34, 0xF7}}, {Sysex(6)}, {Bytes{0x01, 0x02}}, {Sysex(8)}},
                   {Sysex(6), Sysex(8)},
                   0});
  {
    Bytes cut = Sysex(20);
    cut.resize(10);  // no end byte; a new message starts
    cases.push_back({"a new start byte discards the unfinished message", 65536, {{cut}, {Sysex(6)}}, {Sysex(6)}, 1});
  }
  {
    Bytes cut = Sysex(20);
    cut.resize(10);
    cut.push_back(0x90);  // note on: a status byte ends the SysEx
    cut.push_back(0x40);
    cut.push_back(0x7F);
    cases.push_back({"a status byte discards the unfinished message", 65536, {{cut}, {Sysex(6)}}, {Sysex(6)}, 1});
  }
  {
    std::vector<Piece> pieces = Chunked(block, 256);
    pieces.insert(pieces.begin() + 3, Piece{{}, true});
    cases.push_back({"a short-message event between chunks discards the message", 65536, pieces, {}, 1});
  }
  cases.push_back({"exactly the bound passes", 100, {{Sysex(100)}}, {Sysex(100)}, 0});
  cases.push_back({"one byte over the bound is discarded whole, the next message passes",
                   100,
                   {{Sysex(101)}, {Sysex(6)}},
                   {Sysex(6)},
                   1});
  {
    std::vector<Piece> pieces = Chunked(Sysex(5000), 256);
    pieces.push_back({Sysex(7)});
    cases.push_back({"an over-long message in chunks is skipped up to its end", 1000, pieces, {Sysex(7)}, 1});
  }
  cases.push_back({"the smallest message", 65536, {{Bytes{0xF0, 0xF7}}}, {Bytes{0xF0, 0xF7}}, 0});
  return cases;
}

TEST(SysexAssembler, TableOfPieces) {
  for (const AssemblyCase& c : Cases()) {
    SCOPED_TRACE(c.szWhat);
    CSysexAssembler assembler(c.nLimit);
    std::vector<Bytes> got;
    for (const Piece& piece : c.pieces) {
      if (piece.bInterrupt)
        assembler.Interrupt();
      else
        assembler.Feed(piece.bytes, [&](std::span<const std::uint8_t> m) { got.emplace_back(m.begin(), m.end()); });
    }
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], c.expected[i]) << "message " << i;
    EXPECT_EQ(assembler.DiscardedCount(), c.nDiscarded);
    EXPECT_FALSE(assembler.InMessage());
  }
}

TEST(SysexAssembler, ResetForgetsAnUnfinishedMessage) {
  CSysexAssembler assembler(65536);
  std::vector<Bytes> got;
  auto sink = [&](std::span<const std::uint8_t> m) { got.emplace_back(m.begin(), m.end()); };
  Bytes head = Sysex(20);
  head.resize(10);
  assembler.Feed(head, sink);
  EXPECT_TRUE(assembler.InMessage());
  assembler.Reset();
  assembler.Feed(Bytes{0x11, 0x22, 0xF7}, sink);  // the tail of the forgotten message
  EXPECT_TRUE(got.empty());
}

}  // namespace
