// The simulated device plugged into the in-process virtual MIDI bus, with the ports a real
// two-port USB interface shows: a first port pair named after the device, and the second pair,
// through which the updater talks to it, with "MIDIIN2" / "MIDIOUT2" in its names. A second
// interface of the same kind carries " (n)" after the device name and after the port fragment,
// as discovery expects for instance n.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/virtual/VirtualMidiBus.h"
#include "sim/HostTransport.h"
#include "sim/SimulatedDevice.h"

inline constexpr const char* SIM_DEVICE_NAME = "VEXO KTD-4";

struct DevicePortNaming {
  std::string deviceName = SIM_DEVICE_NAME;
  int nCopy = 1;           // 1: no suffix; n >= 2: " (n)"
  bool bFirstPair = true;  // also offer the first port pair (not used by the updater)
};

struct DevicePortNames {
  std::string firstIn, firstOut;    // "VEXO KTD-4", "VEXO KTD-4 (2)"
  std::string secondIn, secondOut;  // "VEXO KTD-4 MIDIIN2", "VEXO KTD-4 (2) MIDIIN2 (2)"
};
DevicePortNames MakeDevicePortNames(const DevicePortNaming& naming);

class CVirtualDevicePorts final : public HostTransport {
 public:
  // Adds the device's ports to the bus and attaches itself as the device's link. The device must
  // outlive this object; the bus must outlive both.
  CVirtualDevicePorts(CVirtualMidiBus& bus, CSimulatedDevice& device, DevicePortNaming naming = {});
  ~CVirtualDevicePorts() override;
  CVirtualDevicePorts(const CVirtualDevicePorts&) = delete;
  CVirtualDevicePorts& operator=(const CVirtualDevicePorts&) = delete;

  const DevicePortNames& Names() const { return m_names; }
  // Host-side device numbers of the second pair, as added. Removing a device with a lower number
  // from the bus shifts them (as unplugging does on a real system); these stay as they were.
  std::uint32_t InputDevice() const {
    std::lock_guard lock(m_mutex);
    return m_nSecondIn;
  }
  std::uint32_t OutputDevice() const {
    std::lock_guard lock(m_mutex);
    return m_nSecondOut;
  }
  bool PortsRemoved() const;
  // The interface's cable pulled: all its ports leave the bus at once (an open input hears
  // MIM_CLOSE). Plugged back in: the ports come back under the same names, at the end of the
  // listing, as a real system lists a device plugged in again. The device keeps its flash.
  void Unplug();
  void Replug();

  // HostTransport
  bool SendToHost(std::span<const std::uint8_t> bytes) override;
  bool SendShortToHost(std::uint32_t nMessage) override;
  bool SendIncompleteToHost(std::span<const std::uint8_t> bytes) override;
  void Disconnect(DisconnectKind kind) override;

 private:
  // The bus's output thread reaches the device through this gate, which is closed before the
  // device can go away, so a message that arrives during teardown is dropped instead.
  struct Gate {
    std::mutex mutex;
    CSimulatedDevice* pDevice = nullptr;
  };

  void RemovePorts();
  void AddPortsLocked();

  CVirtualMidiBus& m_bus;
  CSimulatedDevice& m_device;
  DevicePortNames m_names;
  std::shared_ptr<Gate> m_pGate;
  bool m_bFirstPair;
  std::uint32_t m_nFirstIn = 0, m_nFirstOut = 0, m_nSecondIn = 0, m_nSecondOut = 0;
  mutable std::mutex m_mutex;
  bool m_bRemoved = false;
};
