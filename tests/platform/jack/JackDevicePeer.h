// A JACK client shaped like a device bridged by a2jmidid, for the JACK backend's tests: it records
// what reaches its playback port (with the cycle it came in), echoes it on its capture port when
// asked, and sends messages of its own, each as one event.
#pragma once

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/jack/JackClientOpen.h"
#include "tests/platform/midi-contract/MidiTestSupport.h"

namespace miditest {

// A JACK client with one input port and two output ports, linked to the test's threads by two ring
// buffers. Send puts a length and the bytes into m_pToSend, and the process callback turns one
// such record per cycle into an event on PEER_CAPTURE. Events arriving on PEER_PLAYBACK go the
// other way through m_pRecorded until Collect moves them into m_received. Open has to succeed
// before Send, Collect or Settle is called, since these use the rings or the client unchecked.
const char* const PEER_CAPTURE = "VEXO KTD-4 [20] (capture): VEXO KTD-4 MIDI 2";
const char* const PEER_PLAYBACK = "VEXO KTD-4 [20] (playback): VEXO KTD-4 MIDI 2";
const char* const PEER_CAPTURE_1 = "VEXO KTD-4 [20] (capture): VEXO KTD-4 MIDI 1";

class CDevicePeer {
 public:
  struct Received {
    Bytes bytes;
    // Frame time at which the process cycle began, without the event's offset in it, so events of
    // one cycle share the value.
    jack_nframes_t nCycleStart;
  };

  bool Open(std::string* pWhy) {
    jack_status_t status{};
    // JackNoStartServer makes the open fail when no server runs, instead of launching one.
    m_pClient = OpenJackClient("a2j", JackNoStartServer, &status);
    if (m_pClient == nullptr) {
      char szStatus[16];
      std::snprintf(szStatus, sizeof szStatus, "0x%02X", static_cast<unsigned>(status));
      *pWhy = std::string("peer client refused, status ") + szStatus;
      return false;
    }
    // Directions are the peer's own: its playback port is a JACK input, which the program under
    // test writes to, and its capture ports are outputs.
    m_pIn = jack_port_register(m_pClient, PEER_PLAYBACK, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    m_pOut = jack_port_register(m_pClient, PEER_CAPTURE, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    m_pOut1 = jack_port_register(m_pClient, PEER_CAPTURE_1, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    // Close leaves the rings alone, so a second Open reuses them together with whatever is still
    // unread.
    if (m_pRecorded == nullptr) m_pRecorded = jack_ringbuffer_create(1 << 20);
    if (m_pToSend == nullptr) m_pToSend = jack_ringbuffer_create(1 << 20);
    // The callback has to be set before jack_activate. Ports and rings must exist by then too,
    // because the first cycle can run at once and uses them without a null check.
    jack_set_process_callback(m_pClient, &CDevicePeer::ProcessCallback, this);
    return m_pIn && m_pOut && m_pOut1 && jack_activate(m_pClient) == 0;
  }
  // The client is closed first so that no callback is running when the rings are freed.
  ~CDevicePeer() {
    Close();
    if (m_pRecorded) jack_ringbuffer_free(m_pRecorded);
    if (m_pToSend) jack_ringbuffer_free(m_pToSend);
  }
  void Close() {
    if (m_pClient != nullptr) jack_client_close(m_pClient);
    // Cleared so that a repeated call, such as the destructor's after a test closed the peer, does
    // nothing.
    m_pClient = nullptr;
  }
  void SetEcho(bool bEcho) { m_bEcho.store(bEcho); }
  std::string ClientName() const { return jack_get_client_name(m_pClient); }

  // Sends bytes as one event (from the process callback).
  void Send(const Bytes& bytes) {
    const auto n = static_cast<std::uint32_t>(bytes.size());
    std::lock_guard lock(m_sendMutex);
    // The callback may run between these two writes. It then sees a length without all its bytes
    // and leaves the record for a later cycle.
    jack_ringbuffer_write(m_pToSend, reinterpret_cast<const char*>(&n), sizeof n);
    jack_ringbuffer_write(m_pToSend, reinterpret_cast<const char*>(bytes.data()), n);
  }
  // Everything received so far (moved out of the callback's ring).
  std::vector<Received>& Collect() {
    for (;;) {
      std::uint32_t header[2];
      const std::size_t nReadable = jack_ringbuffer_read_space(m_pRecorded);
      if (nReadable < sizeof header) break;
      jack_ringbuffer_peek(m_pRecorded, reinterpret_cast<char*>(header), sizeof header);
      // The header was only peeked, so it stays in place for the next call. A 16-byte event needs
      // 8 + 16 = 24 readable bytes; with fewer, the loop stops here.
      if (nReadable < sizeof header + header[0]) break;  // still being written
      jack_ringbuffer_read_advance(m_pRecorded, sizeof header);
      Received r{Bytes(header[0]), header[1]};
      jack_ringbuffer_read(m_pRecorded, reinterpret_cast<char*>(r.bytes.data()), header[0]);
      m_received.push_back(std::move(r));
    }
    // The list keeps growing over calls: it holds earlier messages as well, unless the caller
    // clears it through the reference.
    return m_received;
  }
  jack_nframes_t FrameTime() const { return jack_frame_time(m_pClient); }
  // Waits until every message handed to Send has gone out and three more cycles have run, so that
  // whoever listens has had it.
  bool Settle() {
    // An empty ring shows that the callback took the last message, not that a listener has
    // processed it, hence the wait for further cycles.
    if (!WaitUntil([&] { return jack_ringbuffer_read_space(m_pToSend) == 0; })) return false;
    const jack_nframes_t nStart = FrameTime();
    const jack_nframes_t nPeriod = jack_get_buffer_size(m_pClient);
    // The unsigned difference stays right when the frame counter wraps. With a period of 64 the
    // wait is 192 frames.
    return WaitUntil([&] { return FrameTime() - nStart >= 3 * nPeriod; });
  }

 private:
  static int ProcessCallback(jack_nframes_t nFrames, void* pArg) {
    auto* self = static_cast<CDevicePeer*>(pArg);
    void* pIn = jack_port_get_buffer(self->m_pIn, nFrames);
    void* pOut = jack_port_get_buffer(self->m_pOut, nFrames);
    // JACK wants MIDI output buffers cleared in each cycle before events are written. The second
    // output is cleared too, though nothing is sent on it.
    jack_midi_clear_buffer(pOut);
    jack_midi_clear_buffer(jack_port_get_buffer(self->m_pOut1, nFrames));
    const jack_nframes_t nStart = jack_last_frame_time(self->m_pClient);
    for (std::uint32_t i = 0; i < jack_midi_get_event_count(pIn); ++i) {
      jack_midi_event_t ev;
      if (jack_midi_event_get(&ev, pIn, i) != 0) continue;
      const std::uint32_t header[2] = {static_cast<std::uint32_t>(ev.size), nStart};
      // Header and bytes go in together or not at all, so a full ring loses a whole event and the
      // records after it stay readable.
      if (jack_ringbuffer_write_space(self->m_pRecorded) >= sizeof header + ev.size) {
        jack_ringbuffer_write(self->m_pRecorded, reinterpret_cast<const char*>(header), sizeof header);
        jack_ringbuffer_write(self->m_pRecorded, reinterpret_cast<const char*>(ev.buffer), ev.size);
      }
      if (self->m_bEcho.load()) jack_midi_event_write(pOut, ev.time, ev.buffer, ev.size);
    }
    std::uint32_t n = 0;
    if (jack_ringbuffer_read_space(self->m_pToSend) >= sizeof n) {
      jack_ringbuffer_peek(self->m_pToSend, reinterpret_cast<char*>(&n), sizeof n);
      if (jack_ringbuffer_read_space(self->m_pToSend) >= sizeof n + n && n <= jack_midi_max_event_size(pOut)) {
        jack_ringbuffer_read_advance(self->m_pToSend, sizeof n);
        jack_ringbuffer_data_t parts[2];
        jack_ringbuffer_get_read_vector(self->m_pToSend, parts);
        // A message can run over the end of the ring. With n = 10 and 4 bytes left before the end,
        // 4 come from parts[0] and 6 from parts[1], joined in the reserved event.
        if (parts[0].len >= n) {
          jack_midi_event_write(pOut, 0, reinterpret_cast<jack_midi_data_t*>(parts[0].buf), n);
        } else if (jack_midi_data_t* p = jack_midi_event_reserve(pOut, 0, n)) {
          std::memcpy(p, parts[0].buf, parts[0].len);
          std::memcpy(p + parts[0].len, parts[1].buf, n - parts[0].len);
        }
        // Advanced only after the copy: parts points into the ring, and freed space could be
        // overwritten by Send.
        jack_ringbuffer_read_advance(self->m_pToSend, n);
      }
    }
    return 0;
  }

  jack_client_t* m_pClient = nullptr;
  jack_port_t* m_pIn = nullptr;
  jack_port_t* m_pOut = nullptr;
  jack_port_t* m_pOut1 = nullptr;
  jack_ringbuffer_t* m_pRecorded = nullptr;
  jack_ringbuffer_t* m_pToSend = nullptr;
  // Serialises callers of Send, as the ring allows one writer. The process callback doesn't take
  // it, so it can't be blocked by a test thread.
  std::mutex m_sendMutex;
  std::atomic<bool> m_bEcho{false};
  std::vector<Received> m_received;
};

}  // namespace miditest
