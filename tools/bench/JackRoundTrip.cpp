// Round trip of one written block on a JACK server: a client of its own sends WriteBlock messages
// of 2048 bytes (2,359 bytes on the wire) to a device (device-sim) and times each until the
// device's answer is back in. Before the blocks it starts an update session and erases the MAIN
// region, as the program does, so every block is taken. Prints the times and 820 x the median:
// the floor for writing the MAIN image one acknowledged block at a time on that server.
//
//   jack_round_trip CAPTURE_PORT PLAYBACK_PORT [COUNT]
//     CAPTURE_PORT   the device's port that carries its answers (device to host)
//     PLAYBACK_PORT  the device's port that takes commands (host to device)
#include <jack/jack.h>
#include <jack/midiport.h>
#include <semaphore.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/jack/JackClientOpen.h"
#include "platform/posix/EmbeddedImageStore.h"
#include "protocol/Messages.h"
#include "device/FlashMap.h"

namespace {

constexpr std::size_t MESSAGE_ROOM = 8192;
constexpr int BLOCK_LENGTH = 2048;
constexpr int MAIN_BLOCKS = 820;

struct RoundTripClient {
  jack_client_t* pClient = nullptr;
  jack_port_t* pOut = nullptr;
  jack_port_t* pIn = nullptr;
  // Host to device: the main thread fills txData, then publishes its length; the process
  // callback writes it as one event and sets the length back to 0.
  std::array<std::uint8_t, MESSAGE_ROOM> txData{};
  std::atomic<std::size_t> nTxLength{0};
  // Device to host: pieces are gathered until F7; the finished message is copied out.
  std::array<std::uint8_t, MESSAGE_ROOM> rxGather{};
  std::size_t nGathered = 0;
  std::array<std::uint8_t, MESSAGE_ROOM> rxDone{};
  std::atomic<std::size_t> nRxDone{0};
  sem_t answered{};

  static int Process(jack_nframes_t nFrames, void* pArg) {
    auto* self = static_cast<RoundTripClient*>(pArg);
    void* pOutBuffer = jack_port_get_buffer(self->pOut, nFrames);
    jack_midi_clear_buffer(pOutBuffer);
    const std::size_t nTx = self->nTxLength.load(std::memory_order_acquire);
    if (nTx != 0 && jack_midi_event_write(pOutBuffer, 0, self->txData.data(), nTx) == 0)
      self->nTxLength.store(0, std::memory_order_release);

    void* pInBuffer = jack_port_get_buffer(self->pIn, nFrames);
    const std::uint32_t nEvents = jack_midi_get_event_count(pInBuffer);
    for (std::uint32_t i = 0; i < nEvents; ++i) {
      jack_midi_event_t event;
      if (jack_midi_event_get(&event, pInBuffer, i) != 0) continue;
      for (std::size_t k = 0; k < event.size; ++k) {
        const std::uint8_t b = event.buffer[k];
        if (b >= 0xF8) continue;
        if (b == 0xF0) self->nGathered = 0;
        if (self->nGathered < self->rxGather.size()) self->rxGather[self->nGathered++] = b;
        if (b == 0xF7) {
          std::memcpy(self->rxDone.data(), self->rxGather.data(), self->nGathered);
          self->nRxDone.store(self->nGathered, std::memory_order_release);
          self->nGathered = 0;
          sem_post(&self->answered);
        }
      }
    }
    return 0;
  }

  // Sends one message and waits for the next complete answer; its length, or 0 after 5 s.
  std::size_t Exchange(std::span<const std::uint8_t> message) {
    while (sem_trywait(&answered) == 0) {
    }
    std::memcpy(txData.data(), message.data(), message.size());
    nTxLength.store(message.size(), std::memory_order_release);
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 5;
    if (sem_timedwait(&answered, &until) != 0) return 0;
    return nRxDone.load(std::memory_order_acquire);
  }
};

// CPU time of every thread of the process so far (the process callback's thread included).
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Voluntary context switches of every thread of the process so far: a thread that sleeps until
// another wakes it (each hand-off between threads costs one); preemptions are left out.
long ContextSwitches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw;
}

bool AnsweredOk(const RoundTripClient& c, std::size_t nLength) {
  // A StatusMessage or block acknowledgement with code 0: F0 52 00 model cmd 00 F7.
  if (nLength == 7 && c.rxDone[1] == 0x52 && c.rxDone[5] == 0x00) return true;
  std::fprintf(stderr, "jack_round_trip: answer of %zu bytes:", nLength);
  for (std::size_t i = 0; i < std::min<std::size_t>(nLength, 16); ++i) std::fprintf(stderr, " %02X", c.rxDone[i]);
  std::fprintf(stderr, "\n");
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: jack_round_trip CAPTURE_PORT PLAYBACK_PORT [COUNT]\n");
    return 2;
  }
  const int nCount = argc > 3 ? std::clamp(std::atoi(argv[3]), 1, MAIN_BLOCKS) : 200;
  RoundTripClient c;
  sem_init(&c.answered, 0, 0);
  jack_status_t status{};
  c.pClient = OpenJackClient("round-trip-bench", JackNoStartServer, &status);
  if (c.pClient == nullptr) {
    std::fprintf(stderr, "jack_round_trip: no JACK server (status 0x%x)\n", static_cast<unsigned>(status));
    return 1;
  }
  c.pOut = jack_port_register(c.pClient, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  c.pIn = jack_port_register(c.pClient, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  jack_set_process_callback(c.pClient, &RoundTripClient::Process, &c);
  if (c.pOut == nullptr || c.pIn == nullptr || jack_activate(c.pClient) != 0 ||
      jack_connect(c.pClient, jack_port_name(c.pOut), argv[2]) != 0 ||
      jack_connect(c.pClient, argv[1], jack_port_name(c.pIn)) != 0) {
    std::fprintf(stderr, "jack_round_trip: cannot connect to %s / %s\n", argv[1], argv[2]);
    jack_client_close(c.pClient);
    return 1;
  }

  const FlashArea& area = g_FlashAreas[AREA_MAIN];
  CEmbeddedImageStore images;
  const auto image = images.Find(area.nImageId);
  const std::uint8_t nModel = g_AcceptedModels[0];
  std::vector<std::uint8_t> message(MESSAGE_ROOM);
  int nResult = 0;

  // A connection made just now may not carry the first cycle yet: a lost first command is sent again.
  std::size_t n = sysex::BuildStartUpdate(message, nModel);
  std::size_t nAnswer = 0;
  for (int nTry = 0; nTry < 3 && nAnswer == 0; ++nTry) nAnswer = c.Exchange(std::span(message).first(n));
  if (!AnsweredOk(c, nAnswer)) {
    std::fprintf(stderr, "jack_round_trip: StartUpdate not answered with 0 (is the device in update mode?)\n");
    nResult = 1;
  }
  n = sysex::BuildEraseRange(message, nModel, area.nStart, area.nEnd - area.nStart);
  if (nResult == 0 && !AnsweredOk(c, c.Exchange(std::span(message).first(n)))) {
    std::fprintf(stderr, "jack_round_trip: the erase was not answered with 0\n");
    nResult = 1;
  }

  std::vector<double> times;
  std::size_t nWire = 0;
  const double fCpu0 = CpuSeconds();
  const long nSwitches0 = ContextSwitches();
  for (int i = 0; nResult == 0 && i < nCount && image; ++i) {
    const std::uint32_t nOffset = static_cast<std::uint32_t>(i) * BLOCK_LENGTH;
    n = sysex::BuildWriteBlock(message, nModel, image->data() + nOffset, area.nStart + nOffset, BLOCK_LENGTH);
    nWire = n;
    const auto t0 = std::chrono::steady_clock::now();
    const std::size_t nAnswer = c.Exchange(std::span(message).first(n));
    const auto t1 = std::chrono::steady_clock::now();
    if (!AnsweredOk(c, nAnswer)) {
      std::fprintf(stderr, "jack_round_trip: block %d not acknowledged\n", i);
      nResult = 1;
      break;
    }
    times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  const double fCpu = CpuSeconds() - fCpu0;
  const long nSwitches = ContextSwitches() - nSwitches0;
  const jack_nframes_t nPeriod = jack_get_buffer_size(c.pClient);
  const jack_nframes_t nRate = jack_get_sample_rate(c.pClient);
  jack_client_close(c.pClient);
  sem_destroy(&c.answered);
  if (nResult != 0 || times.empty()) return 1;

  std::vector<double> sorted = times;
  std::sort(sorted.begin(), sorted.end());
  const double fMedian = sorted[sorted.size() / 2];
  double fSum = 0;
  for (double t : times) fSum += t;
  std::printf("period %u frames at %u Hz (%.2f ms)\n", nPeriod, nRate, 1000.0 * nPeriod / nRate);
  std::printf("blocks timed: %zu of %zu bytes on the wire\n", times.size(), nWire);
  std::printf("round trip ms: median %.3f, mean %.3f, min %.3f, max %.3f\n", fMedian,
              fSum / static_cast<double>(times.size()), sorted.front(), sorted.back());
  std::printf("CPU per acknowledged block: %.1f us\n", fCpu * 1e6 / static_cast<double>(times.size()));
  std::printf("voluntary context switches per acknowledged block: %.1f\n",
              static_cast<double>(nSwitches) / static_cast<double>(times.size()));
  std::printf("floor for %d blocks: %.3f s\n", MAIN_BLOCKS, fMedian * MAIN_BLOCKS / 1000.0);
  return 0;
}
