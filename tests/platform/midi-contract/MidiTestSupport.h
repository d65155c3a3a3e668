// What the MIDI backend tests share: SysEx of a given length, waiting on a condition, a
// recording input notification and finding a device by its presented name.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "midi/ScanDevices.h"
#include "platform/MidiServices.h"

namespace miditest {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
constexpr std::uint32_t HDR = 64;
constexpr auto PATIENCE = std::chrono::seconds(10);  // for things that take a few cycles

// The message sizes every backend carries both ways (the contract suite, MidiBackendContract.h).
// 2: the shortest SysEx; 6, 17: short answers; 256, 257: the sequencer's event size and one past
// it; 1000; 2359: a 2,048-byte block as the program sends it; 5573: more than a default sequencer
// input pool takes as one event; 8192: exactly the program's input buffer; 8200, 10000, 20000:
// longer, so they arrive in buffer-sized pieces.
constexpr std::array<std::size_t, 12> MESSAGE_SIZES = {2, 6, 17, 256, 257, 1000, 2359, 5573, 8192, 8200, 10000, 20000};

// F0, data bytes that depend on the position and seed, F7.
inline Bytes Sysex(std::size_t nLength, std::uint8_t seed = 0) {
  Bytes b(nLength);
  b.front() = 0xF0;
  for (std::size_t i = 1; i + 1 < nLength; ++i) b[i] = static_cast<std::uint8_t>((i * 13 + seed) & 0x7F);
  b.back() = 0xF7;
  return b;
}

template <typename Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds nWait = PATIENCE) {
  const auto deadline = Clock::now() + nWait;
  while (!pred()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// What the input notification saw. It hands each buffer back unless told not to.
struct InputLog {
  std::mutex mutex;
  std::vector<Bytes> pieces;
  std::vector<std::uint32_t> messages;  // notification kinds
  std::vector<std::thread::id> threads;
  MidiServices* pServices = nullptr;
  bool bHandBack = true;
  int nZeroReturns = 0;

  static void Callback(HMIDIIN hMidiIn, std::uint32_t wMsg, std::uintptr_t dwInstance, std::uintptr_t dwParam1,
                       std::uintptr_t) {
    auto* self = reinterpret_cast<InputLog*>(dwInstance);
    auto* pHdr = reinterpret_cast<MIDIHDR*>(dwParam1);
    std::lock_guard lock(self->mutex);
    self->messages.push_back(wMsg);
    self->threads.push_back(std::this_thread::get_id());
    if (wMsg != MIM_LONGDATA) return;
    if (pHdr->dwBytesRecorded == 0) {
      ++self->nZeroReturns;
      return;
    }
    self->pieces.emplace_back(pHdr->lpData, pHdr->lpData + pHdr->dwBytesRecorded);
    if (self->bHandBack) self->pServices->InAddBuffer(hMidiIn, pHdr, HDR);
  }
  std::size_t PieceCount() {
    std::lock_guard lock(mutex);
    return pieces.size();
  }
};

// The presented names of every input or output device.
inline std::vector<std::string> DeviceNames(MidiServices& services, bool bInput) {
  return ListPortNames(services, bInput);
}

// The number of the device with that presented name, or -1.
inline int FindDevice(MidiServices& services, bool bInput, const std::string& name) {
  const std::vector<std::string> names = DeviceNames(services, bInput);
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<int>(i);
  return -1;
}

}  // namespace miditest
