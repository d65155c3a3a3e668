// The JACK input path without a server: events as the process callback puts them into the ring
// (any bytes, any sizes, the ring filling up), the ends of cycles, and the input thread draining
// it at any moment.
//
// What the input thread hands on must be exactly the events that were queued, in order, each
// whole, with a break for every short message and exactly one break at every place where events
// were lost (so that no message is ever put together across a gap), and no other break. The break
// for a loss comes at the end of a cycle or in front of the next event queued, whichever finds
// room first; an event that finds no room for both is lost with the gap. Fed on into the reassembly, no message may hold bytes from both sides of a gap.
//
// Input: a byte for the ring's size (16 << 0..7 bytes), then operations: 0 drain, 1 end of cycle,
// 2..254 an event of (that - 2) bytes, 255 an event whose length is the next 16-bit word.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "platform/midi-common/SysexAssembler.h"
#include "platform/jack/JackInputRing.h"
#include "tools/fuzz/FuzzInput.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
struct Break {
  bool operator==(const Break&) const = default;
};
using Token = std::variant<Bytes, Break>;

// What the input thread hands on.
struct Recorder {
  void Feed(std::span<const std::uint8_t> bytes) { tokens.emplace_back(Bytes(bytes.begin(), bytes.end())); }
  void Interrupt() { tokens.emplace_back(Break{}); }
  std::vector<Token> tokens;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
  CFuzzInput in({pData, nSize});
  CJackInputRing ring(std::size_t{16} << (in.Byte() % 8));
  Recorder recorder;
  Bytes scratch;
  std::vector<Token> expected;  // what must come out, in order
  bool bGap = false;            // events were lost and the break for it is not written yet

  const auto drain = [&] {
    ring.Drain(recorder, scratch);
    // Everything written so far has come out, in order.
    FUZZ_CHECK(recorder.tokens == expected);
  };

  while (!in.Empty()) {
    const std::uint8_t nOp = in.Byte();
    if (nOp == 0) {
      drain();
      continue;
    }
    if (nOp == 1) {
      if (ring.FlushLoss()) {
        FUZZ_CHECK(bGap);  // a break only where events were lost
        expected.emplace_back(Break{});
        bGap = false;
      }
      continue;
    }
    const std::size_t nLength = nOp == 255 ? in.Word() : nOp - 2u;
    const Bytes event = ExactCopy(in.Take(nLength));
    switch (ring.Put(event)) {
      case CJackInputRing::PutResult::Ignored:
        FUZZ_CHECK(event.empty() || event[0] >= 0xF8);
        break;
      case CJackInputRing::PutResult::Lost:
        bGap = true;
        break;
      case CJackInputRing::PutResult::Queued: {
        if (bGap) expected.emplace_back(Break{});  // the mark goes before the event
        bGap = false;
        const bool bShort = (event[0] & 0x80) != 0 && event[0] != 0xF0 && event[0] != 0xF7;
        if (bShort)
          expected.emplace_back(Break{});
        else
          expected.emplace_back(event);
        break;
      }
    }
  }
  // At the end the reader empties the ring, so the mark of a last loss finds room.
  drain();
  if (bGap) {
    FUZZ_CHECK(ring.FlushLoss());
    expected.emplace_back(Break{});
  }
  drain();

  // Fed on into the reassembly: every message is the bytes of consecutive queued events with no
  // break between them.
  CSysexAssembler assembler(nSize + 2);  // no message can be longer than the input
  std::vector<Bytes> messages;
  for (const Token& t : recorder.tokens) {
    if (std::holds_alternative<Break>(t)) {
      assembler.Interrupt();
      continue;
    }
    assembler.Feed(std::get<Bytes>(t),
                   [&](std::span<const std::uint8_t> m) { messages.emplace_back(m.begin(), m.end()); });
  }
  // The runs of bytes between breaks, without real-time bytes (the reassembly leaves them out).
  Bytes run;
  std::vector<Bytes> runs;
  for (const Token& t : recorder.tokens) {
    if (std::holds_alternative<Break>(t)) {
      runs.push_back(std::exchange(run, {}));
      continue;
    }
    for (std::uint8_t b : std::get<Bytes>(t))
      if (b < 0xF8) run.push_back(b);
  }
  runs.push_back(run);
  // Each message lies inside one run.
  for (const Bytes& m : messages) {
    bool bInside = false;
    for (const Bytes& r : runs)
      if (std::search(r.begin(), r.end(), m.begin(), m.end()) != r.end()) bInside = true;
    FUZZ_CHECK(bInside);
  }
  return 0;
}
