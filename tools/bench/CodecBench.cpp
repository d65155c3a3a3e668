// Throughput of the payload codec on one 2048-byte firmware block, beside a plain copy of the same
// bytes as the yardstick. Run: codec_bench [--benchmark_repetitions=N]
#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "protocol/Codec.h"
#include "protocol/Messages.h"

namespace {

constexpr int BLOCK = 2048;

std::vector<std::uint8_t> Block() {
  std::vector<std::uint8_t> v(BLOCK);
  std::uint32_t s = 1;
  for (auto& b : v) {
    s = s * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(s >> 24);
  }
  return v;
}

void BM_Memcpy(benchmark::State& state) {
  const auto in = Block();
  std::vector<std::uint8_t> out(BLOCK);
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), BLOCK);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * BLOCK);
}

void BM_Pack7(benchmark::State& state) {
  const auto in = Block();
  std::vector<std::uint8_t> out(static_cast<std::size_t>(PackedLength(BLOCK)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(Pack7(out.data(), in.data(), BLOCK));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * BLOCK);
}

void BM_Unpack7(benchmark::State& state) {
  const auto in = Block();
  std::vector<std::uint8_t> packed(static_cast<std::size_t>(PackedLength(BLOCK)));
  Pack7(packed.data(), in.data(), BLOCK);
  std::vector<std::uint8_t> out(BLOCK);
  for (auto _ : state) {
    benchmark::DoNotOptimize(Unpack7(out.data(), packed.data(), static_cast<int>(packed.size())));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * BLOCK);
}

void BM_Crc32(benchmark::State& state) {
  const auto in = Block();
  for (auto _ : state) benchmark::DoNotOptimize(Crc32(in.data(), BLOCK));
  state.SetBytesProcessed(state.iterations() * BLOCK);
}

// What sending one block costs the host: pack plus CRC.
void BM_Pack7AndCrc32(benchmark::State& state) {
  const auto in = Block();
  std::vector<std::uint8_t> out(static_cast<std::size_t>(PackedLength(BLOCK)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(Pack7(out.data(), in.data(), BLOCK));
    benchmark::DoNotOptimize(Crc32(in.data(), BLOCK));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * BLOCK);
}

// The whole WriteBlock message as the window builds it into m_TxBuffer.
void BM_BuildWriteBlock(benchmark::State& state) {
  const auto in = Block();
  static std::uint8_t m_TxBuffer[TX_BUFFER_SIZE];  // the size of a link's command buffer
  for (auto _ : state) {
    benchmark::DoNotOptimize(sysex::BuildWriteBlock(m_TxBuffer, 0x69, in.data(), 0x25A000, BLOCK));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * BLOCK);
}

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_Pack7);
BENCHMARK(BM_Unpack7);
BENCHMARK(BM_Crc32);
BENCHMARK(BM_Pack7AndCrc32);
BENCHMARK(BM_BuildWriteBlock);

}  // namespace

BENCHMARK_MAIN();
