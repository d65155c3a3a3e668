// A link that captures what the simulated device sends, and a small host that talks to the
// device through it, building its messages with the catalogue's builders.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "protocol/Codec.h"
#include "protocol/Messages.h"
#include "sim/SimulatedDevice.h"

using Bytes = std::vector<std::uint8_t>;

// Generous: waits end as soon as the awaited thing happens, so only a fault makes them this long.
inline constexpr std::chrono::seconds WAIT_LIMIT{10};

class CCapturingLink final : public HostTransport {
 public:
  struct Item {
    TraceForm form;
    Bytes bytes;
  };

  bool SendToHost(std::span<const std::uint8_t> bytes) override { return Push(TraceForm::Sysex, bytes); }
  bool SendShortToHost(std::uint32_t nMessage) override {
    const std::uint8_t b[3] = {static_cast<std::uint8_t>(nMessage), static_cast<std::uint8_t>(nMessage >> 8),
                               static_cast<std::uint8_t>(nMessage >> 16)};
    return Push(TraceForm::Short, b);
  }
  bool SendIncompleteToHost(std::span<const std::uint8_t> bytes) override { return Push(TraceForm::Incomplete, bytes); }
  void Disconnect(DisconnectKind kind) override {
    std::lock_guard lock(m_mutex);
    m_disconnects.push_back(kind);
  }

  // The next item the device sent, waiting up to the limit.
  std::optional<Item> NextItem(std::chrono::steady_clock::duration limit = WAIT_LIMIT) {
    std::unique_lock lock(m_mutex);
    if (!m_cv.wait_for(lock, limit, [&] { return !m_items.empty(); })) return std::nullopt;
    Item item = std::move(m_items.front());
    m_items.pop_front();
    return item;
  }
  // The next System Exclusive message; empty when none came.
  Bytes Next(std::chrono::steady_clock::duration limit = WAIT_LIMIT) {
    auto item = NextItem(limit);
    return item ? item->bytes : Bytes{};
  }
  std::size_t Pending() {
    std::lock_guard lock(m_mutex);
    return m_items.size();
  }
  std::vector<DisconnectKind> Disconnects() {
    std::lock_guard lock(m_mutex);
    return m_disconnects;
  }

 private:
  bool Push(TraceForm form, std::span<const std::uint8_t> bytes) {
    {
      std::lock_guard lock(m_mutex);
      m_items.push_back({form, Bytes(bytes.begin(), bytes.end())});
    }
    m_cv.notify_all();
    return true;
  }

  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<Item> m_items;
  std::vector<DisconnectKind> m_disconnects;
};

// Host messages, built with the catalogue's builders.
namespace hostmsg {
inline Bytes Build(auto build) {
  Bytes m(TX_BUFFER_SIZE);
  m.resize(build(std::span<std::uint8_t>(m)));
  return m;
}
inline Bytes IdentityRequest() { return Bytes(std::begin(g_IdentityRequest), std::end(g_IdentityRequest)); }
inline Bytes StartUpdate(std::uint8_t nModel = 0x69) {
  return Build([&](auto out) { return sysex::BuildStartUpdate(out, nModel); });
}
inline Bytes FinishUpdate(std::uint8_t nModel = 0x69) {
  return Build([&](auto out) { return sysex::BuildFinishUpdate(out, nModel); });
}
inline Bytes EraseRange(std::uint32_t nAddress, std::uint32_t nSize, std::uint8_t nModel = 0x69) {
  return Build([&](auto out) { return sysex::BuildEraseRange(out, nModel, nAddress, nSize); });
}
inline Bytes WriteBlock(std::uint32_t nAddress, std::span<const std::uint8_t> data, std::uint8_t nModel = 0x69) {
  return Build([&](auto out) {
    return sysex::BuildWriteBlock(out, nModel, data.data(), nAddress, static_cast<int>(data.size()));
  });
}
inline Bytes ReadMemory(std::uint32_t nAddress, std::uint32_t nLength, std::uint8_t nModel = 0x69) {
  return Build([&](auto out) { return sysex::BuildReadMemory(out, nModel, nAddress, nLength); });
}
inline Bytes Status(std::uint8_t nCode, std::uint8_t nModel = 0x69) {
  return Build([&](auto out) { return sysex::BuildStatusMessage(out, nModel, nCode); });
}
}  // namespace hostmsg

// Expected device answers, written out byte for byte.
inline Bytes StatusAnswer(std::uint8_t nCode, std::uint8_t nModel = 0x69) {
  return {0xF0, 0x52, 0x00, nModel, 0x00, nCode, 0xF7};
}
inline Bytes BlockAck(std::uint8_t nCode = 0, std::uint8_t nModel = 0x69) {
  return {0xF0, 0x52, 0x00, nModel, 0x02, nCode, 0xF7};
}

// The data of a ReadMemoryReply, decoded the way the host does; nullopt when its layout is wrong
// or its CRC does not match.
inline std::optional<Bytes> DecodeReadReply(const Bytes& m, std::uint8_t nModel = 0x69) {
  if (m.size() < 17 || m[0] != 0xF0 || m[1] != 0x52 || m[3] != nModel || m[4] != 0x60 || m[5] != 0x04 || m[6] != 0x30 ||
      m.back() != 0xF7)
    return std::nullopt;
  const int nLength = m[9] | (m[10] << 7);
  const int nPacked = PackedLength(nLength);
  if (m.size() != static_cast<std::size_t>(nPacked) + 17) return std::nullopt;
  Bytes data(static_cast<std::size_t>(nLength));
  Unpack7(data.data(), m.data() + 11, nPacked);
  if (Crc32(data.data(), static_cast<std::uint32_t>(nLength)) != Get7x5(m.data() + 11 + nPacked)) return std::nullopt;
  return data;
}

// A device with a capturing link attached.
struct SimFixture {
  explicit SimFixture(SimDeviceConfig config = {}) : device(config) { device.SetLink(&link); }
  ~SimFixture() { device.SetLink(nullptr); }

  // Sends one host message and returns the next thing the device sent (empty: nothing).
  Bytes Exchange(const Bytes& m, std::chrono::steady_clock::duration limit = WAIT_LIMIT) {
    device.HostMessage(m);
    return link.Next(limit);
  }
  // Sends one host message and checks that the device processed it without sending anything.
  bool Unanswered(const Bytes& m) {
    if (!device.WaitUntilIdle(WAIT_LIMIT)) return false;  // the last send counted
    const std::size_t nBefore = device.SentCount();
    device.HostMessage(m);
    return device.WaitUntilIdle(WAIT_LIMIT) && device.SentCount() == nBefore && link.Pending() == 0;
  }

  CCapturingLink link;
  CSimulatedDevice device;
};

// A device in an update session with the first 64 KiB of MAIN erased; blocks of 2048 bytes.
struct UpdatingFixture : SimFixture {
  static constexpr std::uint32_t BASE = 0x25A000;
  explicit UpdatingFixture(SimDeviceConfig config = {}) : SimFixture(config) {
    EXPECT_EQ(Exchange(hostmsg::StartUpdate()), StatusAnswer(0));
    EXPECT_EQ(Exchange(hostmsg::EraseRange(BASE, 0x10000)), StatusAnswer(0));
  }
  static const Bytes& Data() {
    static const Bytes data(2048, 0x3C);
    return data;
  }
  static std::uint32_t Address(std::uint32_t nBlock) { return BASE + nBlock * 2048; }
  static Bytes WriteMessage(std::uint32_t nBlock) { return hostmsg::WriteBlock(Address(nBlock), Data()); }
  Bytes Write(std::uint32_t nBlock) { return Exchange(WriteMessage(nBlock)); }
};
