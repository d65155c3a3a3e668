// SysEx reassembly: any bytes, cut into any pieces, with short-message events between them.
//
// The messages handed out must be exactly those of a plain statement of the rules (below), fed
// the same bytes: an F0, data bytes only, the F7, at most the bound long, with no short-message
// event between; real-time bytes anywhere are left out. The pieces must not matter: the same
// bytes fed one at a time give the same messages.
//
// Input: a byte choosing the bound (2..65, or the input queue's real bound), then records of a
// length byte and that many bytes; length 0 is a short-message event.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/midi-common/MidiInputQueue.h"
#include "platform/midi-common/SysexAssembler.h"
#include "tools/fuzz/FuzzInput.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The rules, stated plainly: the whole message is kept, and its length is judged at the end.
class CPlainRules {
 public:
  explicit CPlainRules(std::size_t nLimit) : m_nLimit(nLimit) {}
  void Byte(std::uint8_t b) {
    if (b >= 0xF8) return;
    if (b == 0xF0) {
      m_current = Bytes{b};
    } else if (b == 0xF7) {
      if (m_current) {
        m_current->push_back(b);
        if (m_current->size() <= m_nLimit) messages.push_back(*m_current);
      }
      m_current.reset();
    } else if ((b & 0x80) != 0) {
      m_current.reset();
    } else if (m_current) {
      m_current->push_back(b);
    }
  }
  void Interrupt() { m_current.reset(); }

  std::vector<Bytes> messages;

 private:
  std::size_t m_nLimit;
  std::optional<Bytes> m_current;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
  CFuzzInput in({pData, nSize});
  const std::uint8_t nBound = in.Byte();
  const std::size_t nLimit = nBound >= 0xF0 ? CMidiInputQueue::MESSAGE_LIMIT : 2 + nBound % 64;

  CSysexAssembler pieces(nLimit);
  CSysexAssembler single(nLimit);
  CPlainRules rules(nLimit);
  std::vector<Bytes> fromPieces, fromSingle;
  const auto collect = [](std::vector<Bytes>& out) {
    return [&out](std::span<const std::uint8_t> m) { out.emplace_back(m.begin(), m.end()); };
  };
  const CSysexAssembler::MessageFn toPieces = collect(fromPieces);
  const CSysexAssembler::MessageFn toSingle = collect(fromSingle);

  while (!in.Empty()) {
    const std::size_t nLength = in.Byte();
    if (nLength == 0) {
      pieces.Interrupt();
      single.Interrupt();
      rules.Interrupt();
      FUZZ_CHECK(!pieces.InMessage());
      continue;
    }
    const Bytes piece = ExactCopy(in.Take(nLength));
    pieces.Feed(piece, toPieces);
    for (std::uint8_t b : piece) {
      single.Feed(std::span<const std::uint8_t>(&b, 1), toSingle);
      rules.Byte(b);
      // A message is handed out at its F7, not later.
      FUZZ_CHECK(fromSingle.size() == rules.messages.size());
    }
  }

  FUZZ_CHECK(fromSingle == rules.messages);
  FUZZ_CHECK(fromPieces == rules.messages);
  for (const Bytes& m : fromPieces) {
    FUZZ_CHECK(m.size() >= 2 && m.size() <= nLimit && m.front() == 0xF0 && m.back() == 0xF7);
    for (std::size_t i = 1; i + 1 < m.size(); ++i) FUZZ_CHECK(m[i] < 0x80);
  }
  return 0;
}
