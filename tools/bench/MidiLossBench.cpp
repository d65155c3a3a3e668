// midi_loss_bench: how many messages a Linux MIDI path loses, and how long a round trip takes.
// Sends COUNT SysEx messages of SIZE bytes (each numbered) through the program's backend (the
// ALSA sequencer or JACK) to device-sim --echo, one at a time, each waiting up to WAIT ms for its
// echo; prints lost, damaged and late echoes and the round-trip times. A figure, not a test.
//
//   midi_loss_bench --alsa|--jack [--count N] [--size BYTES] [--wait-ms MS]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/alsa/AlsaMidiServices.h"
#include "platform/jack/JackMidiServices.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
constexpr std::uint32_t HDR = sizeof(MIDIHDR);
constexpr std::size_t BUFFER = 8192;

struct Echoes {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<Bytes> messages;
  Bytes partial;  // pieces of a message longer than the buffer
  MidiServices* pServices = nullptr;

  static void Callback(HMIDIIN hMidiIn, std::uint32_t wMsg, std::uintptr_t dwInstance, std::uintptr_t dwParam1,
                       std::uintptr_t) {
    auto* self = reinterpret_cast<Echoes*>(dwInstance);
    auto* pHdr = reinterpret_cast<MIDIHDR*>(dwParam1);
    if (wMsg != MIM_LONGDATA || pHdr->dwBytesRecorded == 0) return;
    {
      std::lock_guard lock(self->mutex);
      self->partial.insert(self->partial.end(), pHdr->lpData, pHdr->lpData + pHdr->dwBytesRecorded);
      if (self->partial.back() == 0xF7) {
        self->messages.push_back(std::move(self->partial));
        self->partial.clear();
      }
    }
    self->arrived.notify_all();
    self->pServices->InAddBuffer(hMidiIn, pHdr, HDR);
  }
};

Bytes Numbered(std::size_t nSize, std::uint32_t n) {
  Bytes b(nSize);
  b.front() = 0xF0;
  for (std::size_t i = 1; i + 1 < nSize; ++i) b[i] = static_cast<std::uint8_t>((i * 7 + n) & 0x7F);
  b[1] = n & 0x7F;
  b[2] = (n >> 7) & 0x7F;
  b[3] = (n >> 14) & 0x7F;
  b.back() = 0xF7;
  return b;
}

std::uint32_t NumberOf(const Bytes& b) { return b.size() < 5 ? 0xFFFFFFFFu : b[1] | (b[2] << 7) | (b[3] << 14); }

int Find(MidiServices& services, bool bInput, const char* szName) {
  const std::uint32_t n = bInput ? services.InGetNumDevs() : services.OutGetNumDevs();
  for (std::uint32_t i = 0; i < n; ++i) {
    MIDIINCAPS caps;
    const MMRESULT r = bInput ? services.InGetDevCaps(i, &caps, sizeof caps)
                              : services.OutGetDevCaps(i, reinterpret_cast<MIDIOUTCAPS*>(&caps), sizeof caps);
    if (r == MMSYSERR_NOERROR && std::strcmp(caps.szPname, szName) == 0) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  bool bAlsa = false, bJack = false;
  long nCount = 1000, nSize = 2359, nWaitMs = 1000;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--alsa") {
      bAlsa = true;
    } else if (a == "--jack") {
      bJack = true;
    } else if (a == "--count" && i + 1 < argc) {
      nCount = std::strtol(argv[++i], nullptr, 10);
    } else if (a == "--size" && i + 1 < argc) {
      nSize = std::strtol(argv[++i], nullptr, 10);
    } else if (a == "--wait-ms" && i + 1 < argc) {
      nWaitMs = std::strtol(argv[++i], nullptr, 10);
    } else {
      bAlsa = bJack = false;
      break;
    }
  }
  if (bAlsa == bJack || nCount <= 0 || nSize < 5 || nWaitMs <= 0) {
    std::fprintf(stderr, "usage: midi_loss_bench --alsa|--jack [--count N] [--size BYTES] [--wait-ms MS]\n");
    return 2;
  }
  std::unique_ptr<MidiServices> pServices;
  if (bAlsa)
    pServices = CAlsaMidiServices::Open();
  else
    pServices = CJackMidiServices::Connect("midi-loss-bench");
  if (!pServices) {
    std::fprintf(stderr, "midi_loss_bench: no %s\n", bAlsa ? "ALSA sequencer" : "JACK server");
    return 1;
  }
  const int nOut = Find(*pServices, false, "VEXO KTD-4 MIDIOUT2");
  const int nIn = Find(*pServices, true, "VEXO KTD-4 MIDIIN2");
  if (nOut < 0 || nIn < 0) {
    std::fprintf(stderr, "midi_loss_bench: no device-sim --echo (VEXO KTD-4 MIDIOUT2 / MIDIIN2)\n");
    return 1;
  }
  Echoes echoes;
  echoes.pServices = pServices.get();
  HMIDIOUT hOut = nullptr;
  HMIDIIN hIn = nullptr;
  if (pServices->OutOpen(&hOut, static_cast<std::uint32_t>(nOut)) != MMSYSERR_NOERROR ||
      pServices->InOpen(&hIn, static_cast<std::uint32_t>(nIn), &Echoes::Callback,
                        reinterpret_cast<std::uintptr_t>(&echoes)) != MMSYSERR_NOERROR) {
    std::fprintf(stderr, "midi_loss_bench: cannot open the ports\n");
    return 1;
  }
  std::vector<char> buffer(BUFFER);
  MIDIHDR inHdr;
  inHdr.lpData = buffer.data();
  inHdr.dwBufferLength = BUFFER;
  pServices->InPrepareHeader(hIn, &inHdr, HDR);
  pServices->InAddBuffer(hIn, &inHdr, HDR);
  pServices->InStart(hIn);

  long nLost = 0, nDamaged = 0, nLate = 0, nSendFailed = 0;
  std::vector<double> rtt;
  const auto start = Clock::now();
  for (std::uint32_t n = 0; n < static_cast<std::uint32_t>(nCount); ++n) {
    const Bytes message = Numbered(static_cast<std::size_t>(nSize), n);
    MIDIHDR hdr;
    hdr.lpData = const_cast<char*>(reinterpret_cast<const char*>(message.data()));
    hdr.dwBufferLength = static_cast<std::uint32_t>(message.size());
    const auto sent = Clock::now();
    pServices->OutPrepareHeader(hOut, &hdr, HDR);
    if (pServices->OutLongMsg(hOut, &hdr, HDR) != MMSYSERR_NOERROR) {
      ++nSendFailed;
      continue;
    }
    std::unique_lock lock(echoes.mutex);
    bool bAnswered = false;
    while (!bAnswered) {
      if (!echoes.arrived.wait_until(lock, sent + std::chrono::milliseconds(nWaitMs),
                                     [&] { return !echoes.messages.empty(); }))
        break;
      const Bytes echo = std::move(echoes.messages.front());
      echoes.messages.pop_front();
      if (NumberOf(echo) == n) {
        bAnswered = true;
        if (echo != message) ++nDamaged;
        rtt.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
      } else if (NumberOf(echo) < n) {
        ++nLate;  // the echo of a message already counted as lost
      } else {
        ++nDamaged;
      }
    }
    lock.unlock();
    if (!bAnswered) ++nLost;
    while ((hdr.dwFlags.load() & MHDR_DONE) == 0 && Clock::now() - sent < std::chrono::seconds(5))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if ((hdr.dwFlags.load() & MHDR_DONE) == 0) pServices->OutReset(hOut);
    pServices->OutUnprepareHeader(hOut, &hdr, HDR);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  pServices->InStop(hIn);
  pServices->InReset(hIn);
  pServices->InUnprepareHeader(hIn, &inHdr, HDR);
  pServices->InClose(hIn);
  pServices->OutClose(hOut);

  std::sort(rtt.begin(), rtt.end());
  auto at = [&](double q) { return rtt.empty() ? 0.0 : rtt[static_cast<std::size_t>(q * (rtt.size() - 1))]; };
  std::printf("path: %s, %ld messages of %ld bytes\n", bAlsa ? "ALSA sequencer" : "JACK", nCount, nSize);
  std::printf("lost: %ld  damaged: %ld  late: %ld  send refused: %ld\n", nLost, nDamaged, nLate, nSendFailed);
  std::printf("round trip ms: median %.2f  p99 %.2f  max %.2f  (%.1f s in all)\n", at(0.5), at(0.99), at(1.0), seconds);
  return 0;
}
