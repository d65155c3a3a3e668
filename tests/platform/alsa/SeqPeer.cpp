/*
 * Runs a sequencer client that records the SysEx reaching its ports and sends SysEx of its own,
 * beside two helpers that ask the system about the sequencer. Open creates the ports and then
 * starts a reader thread, which drains events, feeds them to one assembler per port and stores the
 * complete messages for Received. Calls on the shared handle after that take m_seqMutex, while the
 * records and assemblers are guarded by m_mutex. Where both are held, m_seqMutex is taken first.
 */
#include "SeqPeer.h"

#include <poll.h>

#include <fstream>

#include "platform/alsa/SeqSysexSend.h"

using miditest::Bytes;

CSeqPeer::~CSeqPeer() { Close(); }

bool CSeqPeer::Open(const std::string& name, int nPorts, std::string* pWhy) {
  if (snd_seq_open(&m_pSeq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
    m_pSeq = nullptr;
    *pWhy = "cannot open the sequencer";
    return false;
  }
  snd_seq_set_client_name(m_pSeq, name.c_str());
  m_nClient = snd_seq_client_id(m_pSeq);
  // Callers count ports from 1, while m_ports holds the ids the sequencer gave out, so port 2 is
  // m_ports[1].
  for (int i = 1; i <= nPorts; ++i) {
    const int nPort = snd_seq_create_simple_port(
        m_pSeq, (name + " MIDI " + std::to_string(i)).c_str(),
        SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ | SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
        SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE);
    if (nPort < 0) {
      *pWhy = "cannot create port " + std::to_string(i);
      return false;
    }
    m_ports.push_back(nPort);
  }
  m_assemblers.assign(m_ports.size(), CSysexAssembler(64 * 1024));
  m_received.resize(m_ports.size());
  m_eventSizes.resize(m_ports.size());
  // Started last because the thread indexes the assemblers and records by position in m_ports
  // without locking that vector; all must have their final size by now.
  m_reader = std::thread(&CSeqPeer::ReaderThreadProc, this);
  return true;
}

void CSeqPeer::Close() {
  // Nothing sets m_bStop back to false, so one object serves one Open.
  m_bStop.store(true);
  // The reader uses the handle, so it must have ended before the handle is closed. The joinable
  // test lets Close run twice, or after an Open that failed.
  if (m_reader.joinable()) m_reader.join();
  if (m_pSeq != nullptr) snd_seq_close(m_pSeq);
  m_pSeq = nullptr;
}

void CSeqPeer::SetReading(bool bReading) {
  m_bReading.store(bReading);
  if (!bReading) miditest::WaitUntil([this] { return m_bIdle.load() || !m_reader.joinable(); });
}

bool CSeqPeer::ListenTo(int nPort, int nClient, int nSourcePort) {
  std::lock_guard lock(m_seqMutex);
  // Port 0 becomes a huge index after the cast, so at() throws instead of reading outside the
  // vector.
  return snd_seq_connect_from(m_pSeq, m_ports.at(static_cast<std::size_t>(nPort - 1)), nClient, nSourcePort) == 0;
}

bool CSeqPeer::SetInputPool(int nCells) {
  std::lock_guard lock(m_seqMutex);
  return snd_seq_set_client_pool_input(m_pSeq, static_cast<std::size_t>(nCells)) == 0;
}

std::vector<Bytes> CSeqPeer::Received(int nPort) {
  std::lock_guard lock(m_mutex);
  return m_received.at(static_cast<std::size_t>(nPort - 1));
}

std::vector<std::size_t> CSeqPeer::EventSizes(int nPort) {
  std::lock_guard lock(m_mutex);
  return m_eventSizes.at(static_cast<std::size_t>(nPort - 1));
}

bool CSeqPeer::Send(int nPort, const Bytes& message) {
  return SendSeqSysex(
             m_pSeq, m_seqMutex, m_ports.at(static_cast<std::size_t>(nPort - 1)), message,
             [this] { return !m_bStop.load(); },
             [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }) == SeqSendResult::Sent;
}

int CSeqPeer::SendRaw(int nPort, const Bytes& bytes, std::size_t nChunk) {
  // nChunk must be above 0 or the loop makes no progress. With 600 bytes and nChunk 256 the events
  // carry 256, 256 and 88 bytes. Events sent before an error stay sent.
  for (std::size_t nSent = 0; nSent < bytes.size(); nSent += nChunk) {
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    snd_seq_ev_set_source(&ev, m_ports.at(static_cast<std::size_t>(nPort - 1)));
    snd_seq_ev_set_subs(&ev);
    snd_seq_ev_set_direct(&ev);
    snd_seq_ev_set_sysex(&ev, static_cast<unsigned>(std::min(nChunk, bytes.size() - nSent)),
                         const_cast<std::uint8_t*>(bytes.data() + nSent));
    std::lock_guard lock(m_seqMutex);
    const int nResult = snd_seq_event_output_direct(m_pSeq, &ev);
    if (nResult < 0) return nResult;
  }
  return 0;
}

void CSeqPeer::ReaderThreadProc() {
  std::vector<pollfd> fds;
  {
    std::lock_guard lock(m_seqMutex);
    fds.resize(static_cast<std::size_t>(snd_seq_poll_descriptors_count(m_pSeq, POLLIN)));
    snd_seq_poll_descriptors(m_pSeq, fds.data(), static_cast<unsigned>(fds.size()), POLLIN);
  }
  while (!m_bStop.load()) {
    if (!m_bReading.load()) {
      m_bIdle.store(true);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    m_bIdle.store(false);
    // Waits without m_seqMutex so that senders are not held up; the 10 ms limit bounds how long a
    // stop or pause request goes unnoticed here.
    poll(fds.data(), fds.size(), 10);
    while (m_bReading.load()) {
      std::vector<std::uint8_t> data;
      std::size_t nIndex = 0;
      {
        std::lock_guard lock(m_seqMutex);
        snd_seq_event_t* pEv = nullptr;
        const int nResult = snd_seq_event_input(m_pSeq, &pEv);
        if (nResult == -ENOSPC) {
          ++m_nOverflows;
          std::lock_guard recordLock(m_mutex);
          // Events were lost, so a message half assembled on any port can't be trusted to continue
          // with the next bytes.
          for (auto& assembler : m_assemblers) assembler.Interrupt();
          continue;
        }
        // The handle is non-blocking: an empty queue gives an error, which ends the draining and
        // returns to poll.
        if (nResult < 0 || pEv == nullptr) break;
        if (pEv->type != SND_SEQ_EVENT_SYSEX) continue;
        while (nIndex < m_ports.size() && m_ports[nIndex] != pEv->dest.port) ++nIndex;
        if (nIndex == m_ports.size()) continue;
        const auto* p = static_cast<const std::uint8_t*>(pEv->data.ext.ptr);
        // Copied while m_seqMutex is held, since the event belongs to the library and a later read
        // may overwrite it.
        data.assign(p, p + pEv->data.ext.len);
      }
      // Collected apart from m_received so that the echo below runs with neither mutex held; Send
      // needs m_seqMutex.
      std::vector<Bytes> complete;
      {
        std::lock_guard lock(m_mutex);
        m_eventSizes[nIndex].push_back(data.size());
        m_assemblers[nIndex].Feed(data, [&](std::span<const std::uint8_t> message) {
          complete.emplace_back(message.begin(), message.end());
        });
        for (const Bytes& message : complete) m_received[nIndex].push_back(message);
      }
      if (m_bEcho.load())
        for (const Bytes& message : complete) Send(static_cast<int>(nIndex) + 1, message);
    }
  }
}

bool SequencerAvailable() {
  snd_seq_t* pSeq = nullptr;
  if (snd_seq_open(&pSeq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) return false;
  snd_seq_close(pSeq);
  return true;
}

int InputCellsInUse(const std::string& name) {
  std::ifstream in("/proc/asound/seq/clients");
  std::string line;
  bool bClient = false, bInputPool = false;
  while (std::getline(in, line)) {
    if (line.rfind("Client ", 0) == 0) {
      // The closing quote is part of the match, so "Updater" does not match a client called
      // "Updater2".
      bClient = line.find(": \"" + name + "\"") != std::string::npos;
      bInputPool = false;
    } else if (bClient && line.find("Input pool") != std::string::npos) {
      // Other pools of the client can list "Cells in use" too, so that line counts only after this
      // heading.
      bInputPool = true;
    } else if (bClient && bInputPool && line.find("Cells in use") != std::string::npos) {
      return std::stoi(line.substr(line.find(':') + 1));
    }
  }
  return -1;
}
