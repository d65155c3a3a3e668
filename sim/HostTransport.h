// How the simulated device reaches the host: the device core hands its messages to a transport
// and takes the host's messages in through CSimulatedDevice::HostMessage. One transport per way of
// reaching it: the in-process virtual bus (CVirtualDevicePorts), real MIDI ports (the device-sim
// program), or a capturing one in tests. (The host's side of the conversation is CDeviceLink.)
#pragma once

#include <cstdint>
#include <span>

// How a device leaves the conversation in the middle of a transfer.
enum class DisconnectKind {
  Silent,        // the device stops answering; its ports stay
  RemovePorts,   // its ports disappear from the system (unplugged)
  RefuseOutput,  // the host's sends to it fail
  StallOutput,   // the host's sends to it never complete
};

// Threading contract: every call comes from the device's own thread, one at a time, never while
// the device holds its state lock, so a link may block briefly and may call the device's fault,
// request and recording operations or HostMessage. It must not call SetLink or SetTraceSink
// (those wait for the call in progress to end).
class HostTransport {
 public:
  virtual ~HostTransport() = default;
  // One complete System Exclusive message, F0 ... F7. False when it could not be sent.
  virtual bool SendToHost(std::span<const std::uint8_t> bytes) = 0;
  // A short (channel or system) message packed as status | data1 << 8 | data2 << 16.
  virtual bool SendShortToHost(std::uint32_t nMessage) = 0;
  // A System Exclusive message that breaks off before its F7.
  virtual bool SendIncompleteToHost(std::span<const std::uint8_t> bytes) = 0;
  // The device vanishes; Silent needs nothing of the link. Links that can't model a kind fall
  // back to silence.
  virtual void Disconnect(DisconnectKind kind) = 0;
};
