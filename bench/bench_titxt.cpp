// TI-TXT parse throughput: the updater's loader against srec_cat reading the same file of about
// 1 MB (sections of random bytes from 0x8000 up past 0xFFFF, and a vector section). Both are
// timed on the wall clock; srec_cat's figure includes starting the process.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "bsl/bsl.h"

namespace {

// Writes the benchmark file once; returns its path and size.
const std::string& TestFile(size_t* size) {
  static size_t fileSize = 0;
  static const std::string path = [] {
    std::string text;
    std::mt19937 rng(1234u);
    uint32_t address = 0x8000;
    char field[16];
    while (text.size() < 1000000) {
      // Sections of 4 KB in rising order; the vectors where the protected area would be.
      if (address >= 0xF000 && address < 0x10000) {
        text += "@FFE0\n";
        for (int i = 0; i < 32; ++i) text += i % 16 == 15 ? "80\n" : "00 ";
        address = 0x10000;
      }
      std::snprintf(field, sizeof field, address > 0xFFFF ? "@%05X\n" : "@%04X\n", address);
      text += field;
      for (int i = 0; i < 4096; ++i) {
        std::snprintf(field, sizeof field, "%02X", static_cast<unsigned>(rng() & 0xFF));
        text += field;
        text += i % 16 == 15 ? '\n' : ' ';
      }
      address += 4096;
    }
    text += "q\n";
    std::string name = "/tmp/bench_titxt_" + std::to_string(getpid()) + ".txt";
    std::FILE* f = std::fopen(name.c_str(), "wb");
    if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size()) std::abort();
    std::fclose(f);
    fileSize = text.size();
    return name;
  }();
  *size = fileSize;
  return path;
}

void SetRate(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(state.iterations() * bytes) / 1e6,
                                              benchmark::Counter::kIsRate);
}

void BM_BSLLoadTIFile(benchmark::State& state) {
  size_t size = 0;
  const std::string& path = TestFile(&size);
  HostBSL bsl(nullptr);
  for (auto _ : state) {
    if (BSLLoadTIFile(bsl, path.c_str()) != 1) {
      state.SkipWithError("the loader refused the file");
      return;
    }
    benchmark::DoNotOptimize(bsl.imageLength);
  }
  SetRate(state, size);
}
BENCHMARK(BM_BSLLoadTIFile)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SrecCat(benchmark::State& state) {
  size_t size = 0;
  const std::string& path = TestFile(&size);
  if (std::system("command -v srec_cat >/dev/null 2>&1") != 0) {
    state.SkipWithError("srec_cat is not installed");
    return;
  }
  const std::string command = "srec_cat '" + path + "' -ti-txt -o /dev/null -binary 2>/dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("srec_cat failed");
      return;
    }
  }
  SetRate(state, size);
}
BENCHMARK(BM_SrecCat)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  size_t size = 0;
  std::remove(TestFile(&size).c_str());
  return 0;
}
