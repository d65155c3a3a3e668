#include "sim/VirtualDevicePorts.h"

#include <vector>

DevicePortNames MakeDevicePortNames(const DevicePortNaming& naming) {
  const std::string suffix = naming.nCopy >= 2 ? " (" + std::to_string(naming.nCopy) + ")" : "";
  const std::string device = naming.deviceName + suffix;
  return {device, device, device + " MIDIIN2" + suffix, device + " MIDIOUT2" + suffix};
}

CVirtualDevicePorts::CVirtualDevicePorts(CVirtualMidiBus& bus, CSimulatedDevice& device, DevicePortNaming naming)
    : m_bus(bus),
      m_device(device),
      m_names(MakeDevicePortNames(naming)),
      m_pGate(std::make_shared<Gate>()),
      m_bFirstPair(naming.bFirstPair) {
  m_pGate->pDevice = &device;
  {
    std::lock_guard lock(m_mutex);
    AddPortsLocked();
  }
  m_device.SetLink(this);
}

void CVirtualDevicePorts::AddPortsLocked() {
  if (m_bFirstPair) {
    m_nFirstIn = m_bus.AddInputDevice(m_names.firstIn);
    // The first pair carries the interface's ordinary MIDI; the simulated device ignores it.
    m_nFirstOut = m_bus.AddOutputDevice(m_names.firstOut, [](std::span<const std::uint8_t>) {});
  }
  m_nSecondIn = m_bus.AddInputDevice(m_names.secondIn);
  std::shared_ptr<Gate> pGate = m_pGate;
  m_nSecondOut = m_bus.AddOutputDevice(m_names.secondOut, [pGate](std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(pGate->mutex);
    if (pGate->pDevice != nullptr) pGate->pDevice->HostMessage(bytes);
  });
  m_bRemoved = false;
}

void CVirtualDevicePorts::Unplug() { RemovePorts(); }

void CVirtualDevicePorts::Replug() {
  std::lock_guard lock(m_mutex);
  if (m_bRemoved) AddPortsLocked();
}

CVirtualDevicePorts::~CVirtualDevicePorts() {
  m_device.SetLink(nullptr);
  {
    std::lock_guard lock(m_pGate->mutex);
    m_pGate->pDevice = nullptr;
  }
  RemovePorts();
}

bool CVirtualDevicePorts::PortsRemoved() const {
  std::lock_guard lock(m_mutex);
  return m_bRemoved;
}

void CVirtualDevicePorts::RemovePorts() {
  std::lock_guard lock(m_mutex);
  if (m_bRemoved) return;
  m_bRemoved = true;
  std::vector<std::uint32_t> inputs{m_nSecondIn};
  std::vector<std::uint32_t> outputs{m_nSecondOut};
  if (m_bFirstPair) {
    inputs.push_back(m_nFirstIn);
    outputs.push_back(m_nFirstOut);
  }
  m_bus.Unplug(inputs, outputs);
}

bool CVirtualDevicePorts::SendToHost(std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(m_mutex);
  if (m_bRemoved) return false;
  return m_bus.SendToHost(m_nSecondIn, bytes);
}

bool CVirtualDevicePorts::SendShortToHost(std::uint32_t nMessage) {
  std::lock_guard lock(m_mutex);
  if (m_bRemoved) return false;
  return m_bus.SendShortToHost(m_nSecondIn, nMessage);
}

bool CVirtualDevicePorts::SendIncompleteToHost(std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(m_mutex);
  if (m_bRemoved) return false;
  return m_bus.SendErrorToHost(m_nSecondIn, bytes);
}

void CVirtualDevicePorts::Disconnect(DisconnectKind kind) {
  switch (kind) {
    case DisconnectKind::Silent:
      return;
    case DisconnectKind::RemovePorts:
      return RemovePorts();
    case DisconnectKind::RefuseOutput:
      if (!PortsRemoved()) m_bus.SetOutputMode(m_nSecondOut, CVirtualMidiBus::OutputMode::Refuse);
      return;
    case DisconnectKind::StallOutput:
      if (!PortsRemoved()) m_bus.SetOutputMode(m_nSecondOut, CVirtualMidiBus::OutputMode::Stall);
      return;
  }
}
