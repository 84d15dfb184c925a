// Flashes the built-in image into the simulated digital sensor with wire-speed pacing at
// 9600 baud and compares the time taken with the least the line allows: every byte both ways
// at 10 bits, plus the pauses the protocol prescribes. Also reports the CPU time the updater
// (this thread) and the simulator (the server thread) used meanwhile.
//
// Goals: ratio <= 1.03 on an idle host; updater CPU under 2 % of the wall time.
#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <memory>

#include "bsl/bsl.h"
#include "log/log.h"
#include "sim/models/tavobsl_device.h"
#include "sim/pty_server.h"

namespace {

constexpr uint32_t kBaud = 9600;
constexpr int kKind = 10;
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

}  // namespace

int main() {
  sim::ServerOptions options;
  options.pace = true;
  sim::PtyServer server(std::make_unique<sim::TavoBslDevice>(sim::ModelOptions{
                            {"kind", std::to_string(kKind)}, {"version", "3.00"}}),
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
  std::printf("bench_flash: built-in image (%u characters) into the simulator at %u baud\n",
              bsl.imageLength, kBaud);
  std::fflush(stdout);

  const double wall0 = WallSeconds();
  const double thread0 = CpuSeconds(RUSAGE_THREAD);
  const double process0 = CpuSeconds(RUSAGE_SELF);
  int result = BSLConnect(bsl, server.PortPath().c_str(), kBaud, false, 3);
  if (result > 0) result = BSLEraseINFO(bsl, 0x1000, 3, 64, false);
  if (result > 0) result = BSLEraseFlash(bsl, 0x8000, 0xF9FF, false);
  if (result > 0) result = BSLSendFirmware(bsl, false);
  if (result > 0) BSLSendVectors(bsl);
  BSLDisconnect(bsl);
  const double wall = WallSeconds() - wall0;
  const double host = CpuSeconds(RUSAGE_THREAD) - thread0;
  const double simulator = CpuSeconds(RUSAGE_SELF) - process0 - host;
  if (result <= 0) {
    std::fprintf(stderr, "bench_flash: the update failed (%d)\n", result);
    return 1;
  }

  const uint64_t bytes = server.BytesFromHost() + server.BytesToHost();
  const double wire = static_cast<double>(bytes) * 10.0 / kBaud;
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
  server.Stop();
  return 0;
}
