// The smallest client of the ALSA sequencer that writes blocks as the program does: it sends each
// WriteBlock message of 2048 bytes (2,359 bytes on the wire) in events of SEQ_SYSEX_CHUNK bytes,
// as the ALSA backend does, and waits for the device's answer before the next. Before the blocks
// it starts an update session and erases the MAIN region, so every block is taken. It sleeps in
// the kernel while it waits (blocking reads), so its CPU time per block is the floor that the
// program's own CPU time per block is measured against. Prints the round trip times and the CPU
// time (every thread of the process) per acknowledged block.
//
//   seq_round_trip CAPTURE_ADDRESS PLAYBACK_ADDRESS [COUNT]
//     CAPTURE_ADDRESS   the device's port that carries its answers, CLIENT:PORT
//     PLAYBACK_ADDRESS  the device's port that takes commands, CLIENT:PORT
#include <alsa/asoundlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "device/FlashMap.h"
#include "platform/alsa/SeqSysexSend.h"
#include "platform/posix/EmbeddedImageStore.h"
#include "protocol/Messages.h"

namespace {

constexpr std::size_t MESSAGE_ROOM = 8192;
constexpr int BLOCK_LENGTH = 2048;
constexpr int MAIN_BLOCKS = 820;
constexpr int INPUT_POOL_CELLS = 2000;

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

struct SeqClient {
  snd_seq_t* pSeq = nullptr;
  int nPort = -1;
  std::vector<std::uint8_t> answer;

  // Sends one message and reads events until a whole SysEx answer is in; false when the sequencer
  // refused the message or no answer came within 5 s.
  bool Exchange(std::span<const std::uint8_t> message) {
    std::mutex seqMutex;  // SendSeqSysex's lock; this client has one thread
    if (SendSeqSysex(
            pSeq, seqMutex, nPort, message, [] { return true; },
            [] {
              timespec pause{0, 1000000};
              nanosleep(&pause, nullptr);
            }) != SeqSendResult::Sent)
      return false;
    answer.clear();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<pollfd> fds(static_cast<std::size_t>(snd_seq_poll_descriptors_count(pSeq, POLLIN)));
    snd_seq_poll_descriptors(pSeq, fds.data(), static_cast<unsigned>(fds.size()), POLLIN);
    while (std::chrono::steady_clock::now() < deadline) {
      snd_seq_event_t* pEv = nullptr;
      const int nResult = snd_seq_event_input(pSeq, &pEv);
      if (nResult == -EAGAIN) {
        poll(fds.data(), fds.size(), 100);
        continue;
      }
      if (nResult < 0 || pEv == nullptr || pEv->type != SND_SEQ_EVENT_SYSEX) continue;
      const auto* p = static_cast<const std::uint8_t*>(pEv->data.ext.ptr);
      if (pEv->data.ext.len > 0 && p[0] == 0xF0) answer.clear();
      answer.insert(answer.end(), p, p + pEv->data.ext.len);
      if (!answer.empty() && answer.back() == 0xF7) return true;
    }
    return false;
  }

  bool AnsweredOk() const {
    // A StatusMessage or block acknowledgement with code 0: F0 52 00 model cmd 00 F7.
    if (answer.size() == 7 && answer[1] == 0x52 && answer[5] == 0x00) return true;
    std::fprintf(stderr, "seq_round_trip: answer of %zu bytes:", answer.size());
    for (std::size_t i = 0; i < std::min<std::size_t>(answer.size(), 16); ++i) std::fprintf(stderr, " %02X", answer[i]);
    std::fprintf(stderr, "\n");
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: seq_round_trip CAPTURE_ADDRESS PLAYBACK_ADDRESS [COUNT]\n");
    return 2;
  }
  const int nCount = argc > 3 ? std::clamp(std::atoi(argv[3]), 1, MAIN_BLOCKS) : MAIN_BLOCKS;
  SeqClient c;
  if (snd_seq_open(&c.pSeq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
    std::fprintf(stderr, "seq_round_trip: no ALSA sequencer\n");
    return 1;
  }
  snd_seq_set_client_name(c.pSeq, "seq-round-trip");
  snd_seq_set_client_pool_input(c.pSeq, INPUT_POOL_CELLS);
  c.nPort = snd_seq_create_simple_port(c.pSeq, "blocks",
                                       SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ | SND_SEQ_PORT_CAP_WRITE,
                                       SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  snd_seq_addr_t capture{}, playback{};
  if (c.nPort < 0 || snd_seq_parse_address(c.pSeq, &capture, argv[1]) < 0 ||
      snd_seq_parse_address(c.pSeq, &playback, argv[2]) < 0 ||
      snd_seq_connect_from(c.pSeq, c.nPort, capture.client, capture.port) < 0 ||
      snd_seq_connect_to(c.pSeq, c.nPort, playback.client, playback.port) < 0) {
    std::fprintf(stderr, "seq_round_trip: cannot connect to %s / %s\n", argv[1], argv[2]);
    snd_seq_close(c.pSeq);
    return 1;
  }

  const FlashArea& area = g_FlashAreas[AREA_MAIN];
  CEmbeddedImageStore images;
  const auto image = images.Find(area.nImageId);
  const std::uint8_t nModel = g_AcceptedModels[0];
  std::vector<std::uint8_t> message(MESSAGE_ROOM);
  int nResult = 0;

  std::size_t n = sysex::BuildStartUpdate(message, nModel);
  if (!c.Exchange(std::span(message).first(n)) || !c.AnsweredOk()) {
    std::fprintf(stderr, "seq_round_trip: StartUpdate not answered with 0 (is the device in update mode?)\n");
    nResult = 1;
  }
  n = sysex::BuildEraseRange(message, nModel, area.nStart, area.nEnd - area.nStart);
  if (nResult == 0 && (!c.Exchange(std::span(message).first(n)) || !c.AnsweredOk())) {
    std::fprintf(stderr, "seq_round_trip: the erase was not answered with 0\n");
    nResult = 1;
  }

  std::vector<double> times;
  const double fCpu0 = CpuSeconds();
  const long nSwitches0 = ContextSwitches();
  for (int i = 0; nResult == 0 && i < nCount && image; ++i) {
    const std::uint32_t nOffset = static_cast<std::uint32_t>(i) * BLOCK_LENGTH;
    n = sysex::BuildWriteBlock(message, nModel, image->data() + nOffset, area.nStart + nOffset, BLOCK_LENGTH);
    const auto t0 = std::chrono::steady_clock::now();
    if (!c.Exchange(std::span(message).first(n)) || !c.AnsweredOk()) {
      std::fprintf(stderr, "seq_round_trip: block %d not acknowledged\n", i);
      nResult = 1;
      break;
    }
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  const double fCpu = CpuSeconds() - fCpu0;
  const long nSwitches = ContextSwitches() - nSwitches0;
  snd_seq_close(c.pSeq);
  if (nResult != 0 || times.empty()) return 1;

  std::vector<double> sorted = times;
  std::sort(sorted.begin(), sorted.end());
  double fSum = 0;
  for (double t : times) fSum += t;
  std::printf("blocks acknowledged: %zu\n", times.size());
  std::printf("round trip ms: median %.3f, mean %.3f, min %.3f, max %.3f\n", sorted[sorted.size() / 2],
              fSum / static_cast<double>(times.size()), sorted.front(), sorted.back());
  std::printf("CPU per acknowledged block: %.1f us\n", fCpu * 1e6 / static_cast<double>(times.size()));
  std::printf("voluntary context switches per acknowledged block: %.1f\n",
              static_cast<double>(nSwitches) / static_cast<double>(times.size()));
  return 0;
}
