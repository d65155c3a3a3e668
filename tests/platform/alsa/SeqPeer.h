// A client of the kernel's ALSA sequencer for the backend's tests, shaped as a USB interface's:
// client "<name>", duplex ports "<name> MIDI 1" ... Its reading thread reassembles the SysEx that
// reaches each port (and can echo it back, or stand still so that its queue fills up); it sends
// either as the backend does (SendSeqSysex) or as raw events that stop at the first refusal.
#pragma once

#include <alsa/asoundlib.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/midi-contract/MidiTestSupport.h"
#include "platform/midi-common/SysexAssembler.h"

class CSeqPeer {
 public:
  CSeqPeer() = default;
  ~CSeqPeer();
  CSeqPeer(const CSeqPeer&) = delete;
  CSeqPeer& operator=(const CSeqPeer&) = delete;

  bool Open(const std::string& name, int nPorts, std::string* pWhy);
  void Close();  // the client goes, as an unplugged interface's does
  int ClientId() const { return m_nClient; }
  // Subscribes port nPort (1-based) to what the sequencer port client:port sends.
  bool ListenTo(int nPort, int nClient, int nSourcePort);

  void SetEcho(bool bEcho) { m_bEcho.store(bEcho); }
  // false: the reading thread stops reading before this returns, so the queue fills up.
  void SetReading(bool bReading);

  // Complete messages that reached port nPort, and the size of every SysEx event seen there.
  std::vector<miditest::Bytes> Received(int nPort);
  // Sets the client's input pool (in cells; the kernel allows up to 2000). With the default pool a
  // slow reader loses events when several messages arrive at once.
  bool SetInputPool(int nCells);
  std::vector<std::size_t> EventSizes(int nPort);
  int Overflows() const { return m_nOverflows.load(); }  // reads that found the queue lost (-ENOSPC)

  bool Send(int nPort, const miditest::Bytes& message);
  // Sends as events of nChunk bytes without retrying; the first error, or 0.
  int SendRaw(int nPort, const miditest::Bytes& bytes, std::size_t nChunk);

 private:
  void ReaderThreadProc();

  snd_seq_t* m_pSeq = nullptr;
  int m_nClient = -1;
  std::vector<int> m_ports;
  std::mutex m_seqMutex;
  std::mutex m_mutex;  // what was received
  std::vector<CSysexAssembler> m_assemblers;
  std::vector<std::vector<miditest::Bytes>> m_received;
  std::vector<std::vector<std::size_t>> m_eventSizes;
  std::atomic<bool> m_bEcho{false};
  std::atomic<bool> m_bReading{true};
  std::atomic<bool> m_bIdle{false};  // the reading thread has seen m_bReading false and reads no more
  std::atomic<bool> m_bStop{false};
  std::atomic<int> m_nOverflows{0};
  std::thread m_reader;
};

// True when this machine has the kernel's sequencer and lets us open it.
bool SequencerAvailable();
// Cells in use in the input pool of the sequencer client named name (from /proc/asound/seq/clients),
// or -1 when there is no such client.
int InputCellsInUse(const std::string& name);
