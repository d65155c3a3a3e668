// The main window's logic: ports, reply state, handlers and workers. It draws nothing itself; it
// drives a DialogWindow by control ID (see platform/DialogHost.h). The operations are spread over
// the subsystem folders: midi/ScanDevices.cpp, midi/SendSysex.cpp, protocol/SendOperations.cpp,
// protocol/ProcessReplies.cpp, update/RegionProgramming.cpp, update/UpdateThreadProc.cpp,
// update/VersionCheck.cpp; this class's own operations are in app/CTarnUpdatorDlg.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <thread>

#include "midi/CMidiInPort.h"
#include "midi/CMidiOutPort.h"
#include "platform/DialogHost.h"
#include "platform/ImageStore.h"
#include "platform/MidiServices.h"
#include "platform/Sync.h"
#include "platform/Timing.h"
#include "protocol/Messages.h"

// Reply codes.
constexpr std::int32_t REPLY_OK = 0;
constexpr std::int32_t REPLY_READ_FAILED = 1;
constexpr std::int32_t REPLY_NOT_UPDATE_MODE = 11;
constexpr std::int32_t REPLY_CANCELLED = 255;

// Read-back state, filled by the dispatcher.
constexpr std::size_t READ_BUFFER_SIZE = 0x58E000;
extern std::uint8_t g_ReadBuffer[READ_BUFFER_SIZE];
extern std::atomic<std::int32_t> g_nReadTotal;

class CTarnUpdatorDlg final : public DialogHandler {
 public:
  CTarnUpdatorDlg(MidiServices& midi, const ImageStore& images, const TimingTable& timing, int nInstance);
  // Joins the receive thread and the worker; both have been told to end by OnDestroy.
  ~CTarnUpdatorDlg() override;

  // DialogHandler
  bool OnInitDialog(DialogWindow& window) override;
  bool OnCommand(int nId) override;
  bool OnSysCommand(std::uint32_t nId, std::intptr_t lParam) override;
  void OnDestroy() override;

  void OnExecute();
  void OnVersionCheck();
  void OnRescanDevice();
  void FinishOperation();
  void EnableExecute(std::uint8_t bEnable);
  void ResetProgressDisplay();

  // Device discovery.
  void ScanDevices();
  // Output.
  int SendSysex(const std::uint8_t* pData, std::uint32_t nLength);
  // The send operations of the device commands: 0 when sent, -1 when not.
  int SendIdentityRequest();
  int SendIdentityReply();
  int SendStatus();
  int SendStartUpdate();
  int SendFinishUpdate();
  int SendWriteBlock(std::uint8_t nModel, const std::uint8_t* pData, std::uint32_t nAddress, int nLength);
  int SendEraseRange(std::uint8_t nModel, std::uint32_t nAddress, std::uint32_t nSize);
  int SendReadMemory(std::uint32_t nAddress, std::uint32_t nLength);
  // The dispatcher.
  void ProcessReplies();
  void DispatchMessage(const std::uint8_t* m, std::uint32_t nLength);
  static void ReceiveThreadProc(CTarnUpdatorDlg* pDlg);
  // Erasing and programming.
  int UpdateRegions();
  int EraseRegion(std::int32_t nAddress, std::int32_t nLength);
  int ProgramRegion(std::int32_t nAddress, std::int32_t nLength, std::int32_t nImageId);
  // The workers.
  static void UpdateThreadProc(CTarnUpdatorDlg* pDlg);
  static void VersionCheckThreadProc(CTarnUpdatorDlg* pDlg);
  int ReadDeviceVersion(int nArea, char* szText /* 7 bytes */);
  int GetImageVersion(int nArea, char* szText /* 5 bytes */);

  // Members, in the order of the window's data model.
  CMidiInPort m_midiIn;
  CMidiOutPort m_midiOut;
  std::unique_ptr<CEvent> m_pReplyEvent;
  std::atomic<std::int32_t> m_nReplyCode{0};
  std::atomic<std::uint8_t> m_nDeviceModel{0};
  std::atomic<std::int32_t> m_bBusy{0};
  std::atomic<std::int32_t> m_bReceiving{0};

 private:
  // Called by a worker right before it sends a command whose answer it will wait for: discards
  // any answer that arrived before the command (so a late answer to an earlier command can't
  // satisfy this wait).
  void DiscardEarlierReplies();
  // Waits for the reply event; false on time-out. Once the window is closing it returns true at
  // once, and ReplyCode() reads REPLY_CANCELLED.
  bool WaitReply(std::chrono::milliseconds timeout);
  std::int32_t ReplyCode() const;
  bool IsClosing() const { return m_closing.IsSignalled(); }
  // A pause that ends early when the window closes.
  void Pause(std::chrono::milliseconds duration);
  // An error box with caption "Error" and the error icon, text from the string table.
  void ErrorBox(int nStringId);
  void StartWorker(void (*pThreadProc)(CTarnUpdatorDlg*));
  void ApplyFollowUpRule();

  const ImageStore& m_images;
  const TimingTable& m_timing;
  const int m_nInstance;
  DialogWindow* m_pWindow = nullptr;
  CEvent m_closing{true, false};      // set by OnDestroy; ends pauses at once
  std::thread m_receiveThread;
  std::thread m_worker;
};
