// Flashes images into the simulated devices with wire-speed pacing and compares the time taken
// with the least the line allows: every byte both ways at 10 bits, plus the pauses the protocol
// prescribes. Also reports the CPU time the updater (this thread) and the simulator (the server
// thread) used meanwhile. Two cases:
//   - the built-in image into the digital sensor (kind 10) at 9600 baud;
//   - the largest image kind 14 holds (its whole main flash, above 0xFFFF too) at 57 600 baud,
//     where each byte takes 174 us and any lateness of the simulator's pacing shows.
//
// Goals: ratio <= 1.03 on an idle host; updater CPU under 2 % of the wall time.
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "bsl/bsl.h"
#include "log/log.h"
#include "session/instrument_types.h"
#include "sim/models/tavobsl_device.h"
#include "sim/pty_server.h"

namespace {

// The pauses of a clean run: after opening the port, after the boot command, the two steps of
// the bootloader handshake, before the vectors and after closing.
constexpr double kPausesMs = 1000 + 750 + 100 + 100 + 50 + 100;

double Seconds(const struct timeval& t) {
  return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
}

double CpuSeconds(int who) {
  struct rusage usage {};
  getrusage(who, &usage);
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

double WallSeconds() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

// A TI-TXT file filling the whole main flash of `info` with filler bytes, in sections of 4 KiB
// (0xFA00-0xFFFF left out), and a vector section. Returns its path.
std::string WriteFullImage(const InstrumentInfo& info) {
  std::string text;
  char field[16];
  uint32_t address = info.flashStart;
  uint32_t seed = 12345;
  while (address < info.flashEnd) {
    if (address >= 0xFA00 && address < 0x10000) address = 0x10000;
    uint32_t end = address + 4096;
    if (address < 0xFA00 && end > 0xFA00) end = 0xFA00;
    if (end > info.flashEnd) end = info.flashEnd & ~1u;
    std::snprintf(field, sizeof field, "@%X\n", address);
    text += field;
    for (uint32_t a = address; a < end; ++a) {
      seed = seed * 1664525u + 1013904223u;
      std::snprintf(field, sizeof field, "%02X", seed >> 24);
      text += field;
      text += (a - address) % 16 == 15 ? '\n' : ' ';
    }
    text += '\n';
    address = end;
  }
  text += "@FFE0\n";
  for (int i = 0; i < 32; ++i) text += i % 2 == 0 ? "00 " : "21\n";
  text += "q\n";
  const std::string path = "/tmp/bench_flash_" + std::to_string(getpid()) + ".txt";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size()) return "";
  std::fclose(f);
  return path;
}

// Flashes into a paced simulated device of `kind`: the built-in image, or `file`. 0 or 1.
int Measure(int kind, const std::string& file) {
  InstrumentInfo info;
  FillInstrumentInfo(kind, 999, &info);
  const bool five = info.extendedMemory != 0;
  sim::ServerOptions options;
  options.pace = true;
  sim::PtyServer server(std::make_unique<sim::TavoBslDevice>(
                            sim::ModelOptions{{"kind", std::to_string(kind)}, {"version", "3.00"}}),
                        options);
  std::string error;
  if (!server.Start(&error)) {
    std::fprintf(stderr, "bench_flash: %s\n", error.c_str());
    return 1;
  }
  auto log = LogOpen("/dev/null", LOG_ERROR, false);
  HostBSL bsl(log.get());
  if (bsl.constructError != 0) {
    std::fprintf(stderr, "bench_flash: built-in image: %d\n", bsl.constructError);
    return 1;
  }
  if (!file.empty() && BSLLoadTIFile(bsl, file.c_str()) != 1) {
    std::fprintf(stderr, "bench_flash: could not load %s\n", file.c_str());
    return 1;
  }
  std::printf("bench_flash: %s image (%u characters) into kind %d at %u baud\n",
              file.empty() ? "built-in" : "full-flash", bsl.imageLength, kind, info.bslBaud);
  std::fflush(stdout);

  const double wall0 = WallSeconds();
  const double thread0 = CpuSeconds(RUSAGE_THREAD);
  const double process0 = CpuSeconds(RUSAGE_SELF);
  int result = BSLConnect(bsl, server.PortPath().c_str(), info.bslBaud, false, 3);
  if (result > 0) {
    result = BSLEraseINFO(bsl, info.infoStart, info.infoSegments, info.infoSegmentSize, five);
  }
  if (result > 0) result = BSLEraseFlash(bsl, info.flashStart, info.flashEnd, five);
  if (result > 0) result = BSLSendFirmware(bsl, five);
  if (result > 0) BSLSendVectors(bsl);
  BSLDisconnect(bsl);
  const double wall = WallSeconds() - wall0;
  const double host = CpuSeconds(RUSAGE_THREAD) - thread0;
  const double simulator = CpuSeconds(RUSAGE_SELF) - process0 - host;
  if (result <= 0) {
    std::fprintf(stderr, "bench_flash: the update failed (%d)\n", result);
    return 1;
  }

  // The boot command and its answer cross at the console rate, everything else at the
  // bootloader's; counting every byte at the bootloader's rate keeps the bound a lower one.
  const uint64_t bytes = server.BytesFromHost() + server.BytesToHost();
  const double wire = static_cast<double>(bytes) * 10.0 / info.bslBaud;
  const double bound = wire + kPausesMs / 1000.0;
  const double ratio = wall / bound;
  const double hostShare = 100.0 * host / wall;
  std::printf("  bytes on the line   %llu (%llu to the device, %llu back)\n",
              static_cast<unsigned long long>(bytes),
              static_cast<unsigned long long>(server.BytesFromHost()),
              static_cast<unsigned long long>(server.BytesToHost()));
  std::printf("  lower bound         %.2f s (%.2f s on the wire + %.2f s of pauses)\n", bound, wire,
              kPausesMs / 1000.0);
  std::printf("  measured            %.2f s\n", wall);
  std::printf("  ratio               %.4f (goal <= 1.03)%s\n", ratio,
              ratio <= 1.03 ? "" : "  MISSED");
  std::printf("  updater CPU         %.3f s = %.2f %% of wall time (goal < 2 %%)%s\n", host,
              hostShare, hostShare < 2.0 ? "" : "  MISSED");
  std::printf("  simulator CPU       %.3f s = %.2f %% of wall time\n", simulator,
              100.0 * simulator / wall);
  std::fflush(stdout);
  server.Stop();
  return 0;
}

}  // namespace

int main() {
  int status = Measure(kTypeDigitalSensor, "");
  InstrumentInfo probex;
  FillInstrumentInfo(kTypeProbex, 999, &probex);
  const std::string full = WriteFullImage(probex);
  if (full.empty()) {
    std::fprintf(stderr, "bench_flash: could not write the full-flash image\n");
    return 1;
  }
  status |= Measure(kTypeProbex, full);
  std::remove(full.c_str());
  return status;
}
