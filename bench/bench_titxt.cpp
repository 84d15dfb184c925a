// TI-TXT parse throughput on one file of about 1 MB (sections of random bytes from 0x8000 up
// past 0xFFFF, and a vector section), on the wall clock, like with like:
//   BM_LoaderInProcess       the updater's loader called in this process (no start-up);
//   BM_TavobslWholeProcess   "tavobsl image info FILE" through the shell: process start-up,
//                            loading and printing, as a user runs it;
//   BM_SrecCatWholeProcess   srec_cat reading the same file through the shell, the same way.
// Only the two whole-process figures compare the loaders; the in-process one shows how much of
// a whole run is start-up.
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

void BM_LoaderInProcess(benchmark::State& state) {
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
BENCHMARK(BM_LoaderInProcess)->UseRealTime()->Unit(benchmark::kMillisecond);

// Runs `command` (which reads the test file) through the shell in every iteration.
void RunWholeProcess(benchmark::State& state, const std::string& command, const char* what) {
  size_t size = 0;
  TestFile(&size);
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError(what);
      return;
    }
  }
  SetRate(state, size);
}

void BM_TavobslWholeProcess(benchmark::State& state) {
  size_t size = 0;
  const std::string& path = TestFile(&size);
  RunWholeProcess(state, "'" TAVOBSL_PATH "' image info '" + path + "' >/dev/null 2>&1",
                  "tavobsl image info failed");
}
BENCHMARK(BM_TavobslWholeProcess)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SrecCatWholeProcess(benchmark::State& state) {
  size_t size = 0;
  const std::string& path = TestFile(&size);
  if (std::system("command -v srec_cat >/dev/null 2>&1") != 0) {
    state.SkipWithError("srec_cat is not installed");
    return;
  }
  RunWholeProcess(state, "srec_cat '" + path + "' -ti-txt -o /dev/null -binary 2>/dev/null",
                  "srec_cat failed");
}
BENCHMARK(BM_SrecCatWholeProcess)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::printf(
      "bench_titxt: compare BM_TavobslWholeProcess with BM_SrecCatWholeProcess (both start a "
      "process through the shell); BM_LoaderInProcess is the loader alone\n");
  std::fflush(stdout);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  size_t size = 0;
  std::remove(TestFile(&size).c_str());
  return 0;
}
