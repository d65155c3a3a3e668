// One window, one simulated device, one bus: the window logic driven through the recording host,
// talking through the real ports and the virtual bus to the simulated device.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <mutex>
#include <string>
#include <vector>

#include "app/CTarnUpdatorDlg.h"
#include "platform/virtual/VirtualMidiBus.h"
#include "res/Resource.h"
#include "sim/SimulatedDevice.h"
#include "sim/VirtualDevicePorts.h"
#include "tests/support/RecordingDialog.h"
#include "tests/support/TestImages.h"

using Bytes = std::vector<std::uint8_t>;

// Waits that a healthy device always meets are kept long, so a loaded machine never turns a slow
// answer into a retry; pauses are short. A test of a time-out shortens that one wait.
inline TimingTable RigTiming() {
  TimingTable t = g_DefaultTiming.Scaled(0.01);
  t.identityWait = std::chrono::seconds(10);
  t.commandWait = std::chrono::seconds(30);
  t.blockWait = std::chrono::seconds(10);
  t.probeReadWait = std::chrono::seconds(10);
  t.proofReadWait = std::chrono::seconds(10);
  // Long enough for the answer left over by an answer taken for the wrong block to show up.
  t.settleWait = std::chrono::milliseconds(1000);
  // Long enough for the device's own answer to FinishUpdate to follow a stray one on a loaded
  // machine.
  t.finishSettleWait = std::chrono::milliseconds(1000);
  return t;
}

inline const std::vector<std::uint8_t>& MainImage() {
  static const CTestImageStore store;
  return store.Image(143);
}

constexpr std::uint32_t MAIN_ADDRESS = 0x25A000;
constexpr std::uint32_t MAIN_SIZE = 0x19A000;
constexpr int MAIN_IMAGE_LENGTH = 1679360;

struct Rig {
  explicit Rig(SimDeviceConfig config = {}, TimingTable t = RigTiming(), std::set<int> missingImages = {})
      : device(config),
        ports(bus, device),
        images(std::move(missingImages)),
        timing(t),
        pDlg(std::make_unique<CTarnUpdatorDlg>(bus, images, timing, 1)),
        dlg(*pDlg) {
    device.SetTraceSink([this](const TraceRecord& record) {
      if (record.direction != TraceDirection::ToDevice) return;
      HostMessageKind kind = ClassifyHostMessage(record.bytes);
      std::function<void(HostMessageKind, int)> hook;
      int nth;
      {
        std::lock_guard lock(mutex);
        nth = ++counts[kind];
        hook = onReceived;
      }
      if (hook) hook(kind, nth);
    });
    host.Open(dlg);
  }
  ~Rig() {
    Destroy();
    device.SetTraceSink({});
  }
  // Closes the window and destroys the window logic, which joins its threads.
  void Destroy() {
    host.Close();
    pDlg.reset();
  }

  // Runs on the device's thread when it takes in the nth message of a kind, before it acts on
  // it: faults set here apply to that very message.
  void OnReceived(std::function<void(HostMessageKind, int)> hook) {
    std::lock_guard lock(mutex);
    onReceived = std::move(hook);
  }
  int Count(HostMessageKind kind) {
    std::lock_guard lock(mutex);
    return counts[kind];
  }

  // Clicks a button and waits until the operation has ended: m_bBusy back at 0, or nBoxes boxes
  // shown in all (the exits that leave m_bBusy set end with a box).
  // The bound is generous: an update that reads its whole area back takes a while under a
  // sanitizer on a loaded machine, and a bound that passes costs nothing.
  void Run(int nButton, std::size_t nBoxes = 0) {
    const std::size_t nBefore = host.Boxes().size();
    host.Click(nButton);
    ASSERT_TRUE(
        host.WaitUntil([&] { return dlg.m_bBusy == 0 || (nBoxes != 0 && host.Boxes().size() >= nBefore + nBoxes); },
                       std::chrono::minutes(5)))
        << "the operation did not end";
    bool bIdle = device.WaitUntilIdle(std::chrono::seconds(10));
    EXPECT_TRUE(bIdle);
  }
  // The boxes shown since the start-up warning.
  std::vector<BoxRecord> ErrorBoxes() {
    auto boxes = host.Boxes();
    return std::vector<BoxRecord>(boxes.begin() + 1, boxes.end());
  }
  // Device-to-host bytes sent straight through the bus, bypassing the device's own logic.
  void Inject(const Bytes& bytes) { ASSERT_TRUE(bus.SendToHost(ports.InputDevice(), bytes)); }
  Bytes Status(std::uint8_t nCode) { return {0xF0, 0x52, 0x00, device.Model(), 0x00, nCode, 0xF7}; }

  // The operation's report once its worker has ended (FinishOperation comes a moment before).
  OperationReport FinalReport() {
    OperationReport report = dlg.Report();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!report.bEnded && std::chrono::steady_clock::now() < until)
      report = dlg.WaitReport(report.nSeq, std::chrono::milliseconds(100));
    EXPECT_TRUE(report.bEnded) << "the worker did not end";
    return report;
  }

  Bytes MainArea() { return device.ReadFlash(MAIN_ADDRESS, static_cast<std::uint32_t>(MAIN_IMAGE_LENGTH)); }

  CVirtualMidiBus bus;
  CSimulatedDevice device;
  CVirtualDevicePorts ports;
  CTestImageStore images;
  TimingTable timing;
  CRecordingDialog host;
  std::unique_ptr<CTarnUpdatorDlg> pDlg;
  CTarnUpdatorDlg& dlg;  // valid until Destroy

  std::mutex mutex;
  std::map<HostMessageKind, int> counts;
  std::function<void(HostMessageKind, int)> onReceived;
};

inline void ExpectErrorBox(const BoxRecord& box, const std::string& text) {
  EXPECT_EQ(box.text, text);
  EXPECT_EQ(box.caption, "Error");
  EXPECT_EQ(box.nType, MB_OK | MB_ICONERROR);
}
