// Writes the seed corpora of the fuzz targets from real messages: the catalogue's builders, the
// placeholder MAIN image, and port names as the Linux MIDI systems report them.
//
//   fuzz_make_seeds tools/fuzz/corpus
//
// gives <dir>/<target>/<seed>.bin, in each target's input format (see the head of each
// *Fuzz.cpp). The committed corpora are its output; run it again after a format changes.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/CTarnUpdatorDlg.h"
#include "protocol/Codec.h"
#include "protocol/Messages.h"
#include "res/PlaceholderImages.h"
#include "tools/fuzz/FuzzInput.h"
#include "device/FlashMap.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint8_t MODEL = 0x69;

Bytes Build(auto build) {
  Bytes m(TX_BUFFER_SIZE);
  m.resize(build(std::span<std::uint8_t>(m)));
  return m;
}

const Bytes& MainImage() {
  static const Bytes image = MakePlaceholderImage(g_FlashAreas[AREA_MAIN].nImageId);
  return image;
}
std::span<const std::uint8_t> ImagePart(std::size_t nFrom, std::size_t nLength) {
  return std::span<const std::uint8_t>(MainImage()).subspan(nFrom, nLength);
}

// Device to host.
Bytes Status(std::uint8_t nCode) {
  return Build([&](auto out) { return sysex::BuildStatusMessage(out, MODEL, nCode); });
}
Bytes BlockAck() {
  return Build([&](auto out) { return sysex::BuildBlockAcknowledgement(out, MODEL, 0); });
}
Bytes ReadReply(std::span<const std::uint8_t> data) {
  return Build(
      [&](auto out) { return sysex::BuildReadMemoryReply(out, MODEL, data.data(), static_cast<int>(data.size())); });
}
Bytes DeviceIdentityReply() {
  return Build([&](auto out) { return sysex::BuildDeviceIdentityReply(out, MODEL); });
}
Bytes DeviceCommand(std::uint8_t nCommand) {
  return Build([&](auto out) { return sysex::BuildVendorCommand(out, MODEL, nCommand); });
}
Bytes IdentityRequest() { return Bytes(std::begin(g_IdentityRequest), std::end(g_IdentityRequest)); }
Bytes VersionTagReply() {
  const std::uint32_t nTag = g_FlashAreas[AREA_MAIN].nTagAddress - g_FlashAreas[AREA_MAIN].nStart;
  return ReadReply(ImagePart(nTag, VERSION_TAG_SIZE));
}

// Host to device.
Bytes StartUpdate() {
  return Build([&](auto out) { return sysex::BuildStartUpdate(out, MODEL); });
}
Bytes FinishUpdate() {
  return Build([&](auto out) { return sysex::BuildFinishUpdate(out, MODEL); });
}
Bytes EraseRange(std::uint32_t nAddress, std::uint32_t nSize) {
  return Build([&](auto out) { return sysex::BuildEraseRange(out, MODEL, nAddress, nSize); });
}
Bytes WriteBlock(std::uint32_t nAddress, std::size_t nFrom, std::size_t nLength) {
  return Build([&](auto out) {
    return sysex::BuildWriteBlock(out, MODEL, ImagePart(nFrom, nLength).data(), nAddress, static_cast<int>(nLength));
  });
}
Bytes ReadMemory(std::uint32_t nAddress, std::uint32_t nLength) {
  return Build([&](auto out) { return sysex::BuildReadMemory(out, MODEL, nAddress, nLength); });
}

Bytes Records(std::initializer_list<Bytes> messages, Bytes head = {}) {
  for (const Bytes& m : messages) AppendRecord(head, m);
  return head;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class CCorpus {
 public:
  explicit CCorpus(std::filesystem::path root) : m_root(std::move(root)) {}
  void Write(const std::string& target, const std::string& name, const Bytes& bytes) {
    const auto dir = m_root / target;
    std::filesystem::create_directories(dir);
    std::ofstream file(dir / (name + ".bin"), std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!file) throw std::runtime_error("cannot write " + (dir / name).string());
    ++m_nWritten;
  }
  int Written() const { return m_nWritten; }

 private:
  std::filesystem::path m_root;
  int m_nWritten = 0;
};

void CodecSeeds(CCorpus& c) {
  c.Write("codec", "image-block-start", Bytes(ImagePart(0, 64).begin(), ImagePart(0, 64).end()));
  const Bytes wb = WriteBlock(g_FlashAreas[AREA_MAIN].nStart, 0, 20);
  c.Write("codec", "write-block-payload", Bytes(wb.begin() + sysex::WB_OFS_DATA, wb.end() - 6));
  const Bytes tag = VersionTagReply();
  c.Write("codec", "read-reply-payload-and-crc", Bytes(tag.begin() + sysex::RR_OFS_DATA, tag.end() - 1));
}

void DispatcherSeeds(CCorpus& c) {
  const auto nAny = static_cast<std::uint8_t>(REPLY_KIND_ANY);
  const Bytes atStart = {MODEL, nAny, 0x00, 0x00, 0x00};
  c.Write(
      "dispatcher", "update-answers",
      Records({DeviceIdentityReply(), Status(0), Status(0), BlockAck(), BlockAck(), Status(0x12), Status(0)}, atStart));
  // Only block acknowledgements awaited: a late status and a read reply change nothing.
  c.Write("dispatcher", "block-awaited",
          Records({Status(0x12), VersionTagReply(), BlockAck()},
                  {MODEL, static_cast<std::uint8_t>(REPLY_KIND_BLOCK), 0, 0, 0}));
  c.Write("dispatcher", "version-check",
          Records({VersionTagReply(), VersionTagReply(), ReadReply(ImagePart(0, 300))}, atStart));
  c.Write("dispatcher", "device-requests",
          Records({IdentityRequest(), DeviceCommand(0x01), DeviceCommand(0x04), DeviceCommand(0x05), Status(0x0B)},
                  atStart));
  // The read-back total 0xFFFF bytes before the buffer's end (three bytes 0xFF), a read reply, and
  // a status message broken off before its end (handed over as MIM_LONGERROR).
  Bytes nearEnd = {MODEL, nAny, 0xFF, 0xFF, 0xFF};
  AppendRecord(nearEnd, VersionTagReply());
  const Bytes status = Status(0);
  AppendRecord(nearEnd, Bytes(status.begin(), status.end() - 1), 0x8000);
  c.Write("dispatcher", "near-end-and-broken", nearEnd);
}

// A read reply of 300 bytes, as a MIDI system may cut it.
Bytes LongReply() { return ReadReply(ImagePart(0x100, 300)); }

void AssemblerSeeds(CCorpus& c) {
  const Bytes reply = LongReply();
  Bytes pieces = {0xF0};  // the input queue's real bound
  for (std::size_t i = 0; i < reply.size(); i += 64) {
    const std::size_t n = std::min<std::size_t>(64, reply.size() - i);
    pieces.push_back(static_cast<std::uint8_t>(n));
    pieces.insert(pieces.end(), reply.begin() + static_cast<std::ptrdiff_t>(i),
                  reply.begin() + static_cast<std::ptrdiff_t>(i + n));
  }
  c.Write("sysex_assembler", "read-reply-in-chunks", pieces);
  const Bytes status = Status(0);
  Bytes mixed = {0x10};  // a bound of 18 bytes
  const Bytes stream = Cat({status, {0xF8}, Bytes(status.begin(), status.begin() + 4), {0x90, 0x3C, 0x64}, BlockAck()});
  mixed.push_back(static_cast<std::uint8_t>(stream.size()));
  mixed.insert(mixed.end(), stream.begin(), stream.end());
  mixed.push_back(0x00);  // a short-message event
  mixed.push_back(static_cast<std::uint8_t>(status.size()));
  mixed.insert(mixed.end(), status.begin(), status.end());
  c.Write("sysex_assembler", "interleaved", mixed);
}

void InputQueueSeeds(CCorpus& c) {
  const Bytes reply = LongReply();
  // Buffers of 64 bytes, 16 bytes and 8192 bytes; start, two buffers, the reply in chunks, pump.
  Bytes ops = {63, 15, 0x80, 4, 3, 0, 3, 1};
  for (std::size_t i = 0; i < reply.size(); i += 100) {
    const std::size_t n = std::min<std::size_t>(100, reply.size() - i);
    ops.push_back(0);
    ops.push_back(static_cast<std::uint8_t>(n));
    ops.insert(ops.end(), reply.begin() + static_cast<std::ptrdiff_t>(i),
               reply.begin() + static_cast<std::ptrdiff_t>(i + n));
  }
  ops.push_back(2);
  c.Write("midi_input_queue", "read-reply-in-pieces", ops);
  const Bytes status = Status(0);
  Bytes reset = {0x80, 0x80, 0x80, 7, 1, 4, 3, 0, 0, static_cast<std::uint8_t>(status.size())};
  reset.insert(reset.end(), status.begin(), status.end());
  reset.insert(reset.end(), {6, 3, 1, 4, 0, static_cast<std::uint8_t>(status.size())});
  reset.insert(reset.end(), status.begin(), status.end());
  reset.push_back(2);
  c.Write("midi_input_queue", "reset-while-pumping", reset);
}

void JackInputSeeds(CCorpus& c) {
  const Bytes reply = LongReply();
  const auto event = [](Bytes& out, std::span<const std::uint8_t> bytes) {
    out.push_back(static_cast<std::uint8_t>(bytes.size() + 2));
    out.insert(out.end(), bytes.begin(), bytes.end());
  };
  const std::span<const std::uint8_t> r(reply);
  // A ring of 128 bytes: the reply in three pieces, the middle one too big for what is left.
  Bytes lost = {3};
  event(lost, r.first(60));
  event(lost, r.subspan(60, 180));
  event(lost, r.subspan(240));
  event(lost, Status(0));
  lost.insert(lost.end(), {1, 0});
  c.Write("jack_input", "middle-piece-lost", lost);
  Bytes whole = {6};  // 1 KiB: everything fits; a short message and a clock between
  event(whole, r.first(100));
  event(whole, std::vector<std::uint8_t>{0xF8});
  event(whole, r.subspan(100));
  event(whole, std::vector<std::uint8_t>{0x90, 0x3C, 0x64});
  event(whole, BlockAck());
  whole.insert(whole.end(), {1, 0});
  c.Write("jack_input", "pieces-and-short-messages", whole);
}

// A name as the port-name target reads it: a length byte and the bytes.
Bytes Name(const std::string& s) {
  Bytes out = {static_cast<std::uint8_t>(s.size())};
  out.insert(out.end(), s.begin(), s.end());
  return out;
}
Bytes PortRecord(std::uint8_t nFlags, std::initializer_list<std::uint8_t> ids, const std::string& client,
                 const std::string& port, const std::string& cardLongName = "") {
  Bytes out = {nFlags};
  out.insert(out.end(), ids);
  return Cat({out, Name(client), Name(port), Name(cardLongName)});
}

void PortNameSeeds(CCorpus& c) {
  const std::string card = "VEXO KTD-4 at usb-0000:00:14.0-2, high speed";
  // Flags: 1 the device sends on the port, 2 ALSA client and port numbers follow.
  c.Write(
      "port_names", "alsa-sequencer",
      Cat({Bytes{0}, PortRecord(3, {20, 0}, "KTD-4", "KTD-4 MIDI 1", card),
           PortRecord(3, {20, 1}, "KTD-4", "KTD-4 MIDI 2", card), PortRecord(2, {20, 0}, "KTD-4", "KTD-4 MIDI 1", card),
           PortRecord(2, {20, 1}, "KTD-4", "KTD-4 MIDI 2", card), PortRecord(3, {24, 1}, "KTD-4", "KTD-4 MIDI 2", card),
           PortRecord(3, {14, 0}, "Midi Through", "Midi Through Port-0")}));
  // Card 1's long name is known to the system: PipeWire's "KTD-4 1" finds its maker there.
  c.Write("port_names", "pipewire-and-a2j",
          Cat({Bytes{2}, Name(""), Name(card), PortRecord(1, {}, "Midi-Bridge", "KTD-4 1:(capture_1) KTD-4 MIDI 2"),
               PortRecord(0, {}, "Midi-Bridge", card + ":(playback_1) KTD-4 MIDI 2"),
               PortRecord(1, {}, "a2j", "KTD-4 [20] (capture): KTD-4 MIDI 2"),
               PortRecord(0, {}, "device-sim", "device-sim MIDI 2")}));
  const std::string longMaker = "Fabricant \xC3\xA9lectronique tr\xC3\xA8s long";
  const std::string cjk = "\xE6\xA5\xBD\xE5\x99\xA8";
  c.Write(
      "port_names", "long-and-utf8",
      Cat({Bytes{0}, PortRecord(1, {}, longMaker, longMaker + " MIDI 12"), PortRecord(0, {}, cjk, cjk + " MIDI 1")}));
}

void SimDeviceSeeds(CCorpus& c) {
  const std::uint32_t nMain = g_FlashAreas[AREA_MAIN].nStart;
  c.Write("sim_device", "update-two-blocks",
          Records({IdentityRequest(), StartUpdate(), EraseRange(nMain, 0x2000), WriteBlock(nMain, 0, 2048),
                   WriteBlock(nMain + 2048, 2048, 2048), ReadMemory(nMain, 64), FinishUpdate()},
                  {0x00}));
  c.Write(
      "sim_device", "version-reads",
      Records(
          {ReadMemory(g_FlashAreas[AREA_BOOT].nTagAddress, 4), ReadMemory(g_FlashAreas[AREA_UPDATER].nTagAddress, 4),
           ReadMemory(g_FlashAreas[AREA_MAIN].nTagAddress, 4), ReadMemory(g_FlashAreas[AREA_MAIN].nStart, 5000)},
          {0x00}));
  // Normal mode, and the host's answers to the device's own requests.
  const Bytes hostIdentity(std::begin(g_IdentityReplyInitial), std::end(g_IdentityReplyInitial));
  c.Write(
      "sim_device", "normal-mode-and-answers",
      Records({StartUpdate(), WriteBlock(nMain, 0, 16), hostIdentity, Status(0), EraseRange(nMain, 0x1000)}, {0x01}));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fuzz_make_seeds <corpus directory>\n";
    return 2;
  }
  try {
    CCorpus corpus(argv[1]);
    CodecSeeds(corpus);
    DispatcherSeeds(corpus);
    AssemblerSeeds(corpus);
    InputQueueSeeds(corpus);
    JackInputSeeds(corpus);
    PortNameSeeds(corpus);
    SimDeviceSeeds(corpus);
    std::cout << corpus.Written() << " seeds written to " << argv[1] << "\n";
  } catch (const std::exception& e) {
    std::cerr << "fuzz_make_seeds: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
