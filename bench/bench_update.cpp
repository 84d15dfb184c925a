// Whole updates at the real line rate, against paced simulated comm devices (a GCD with a 7QA
// sensor at 3.50 behind it):
//   1. one sensor update through the application core (the Start run), compared with the least
//      the line and the protocol allow: every byte both ways at 10 bits, each at the rate it
//      crossed the line, plus the fixed pauses of a clean run;
//   2. 1, 4 and 8 devices updated at once by one `tavobsl update` process: the wall time of 8
//      against that of 1, and the peak memory (maximum resident set) of the process.
//
// Goals: ratio <= 1.03 for one update; 8 against 1 <= 1.05; a few megabytes per port. On a
// loaded machine (several builds and test runs sharing two cores) the figures come out higher.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/options_store.h"
#include "app/run.h"
#include "app/scripted_ui.h"
#include "sim/model.h"
#include "sim/pty_server.h"

namespace {

// The fixed pauses of a clean sensor update, in milliseconds: the workflow's own (after "]",
// after "[", before the upload, before the self-test), the bootloader probe after its carriage
// return, the two steps of starting the sensor's bootloader, attaching to it (carriage return,
// "P"), before the vector table, settling after the console's baud change and the final
// disconnect. Waits for answers are not pauses: the wire time covers them.
constexpr double kSensorPausesMs =
    500 + 500 + 100 + 1000 + 200 + 100 + 100 + 200 + 175 + 50 + 100 + 100;

double WallSeconds() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

std::unique_ptr<sim::PtyServer> ServeGcd() {
  sim::ServerOptions options;
  options.pace = true;
  auto server =
      std::make_unique<sim::PtyServer>(sim::MakeModel("gcd", {{"sensor", "7QA"},
                                                              {"sensor-version", "3.50"},
                                                              {"sensor-address", "3"},
                                                              {"sensor-sn", "QA0042"},
                                                              {"sensor-cal", "1.25 0.5 -3.0"}}),
                                       options);
  std::string error;
  if (!server->Start(&error)) {
    std::fprintf(stderr, "bench_update: %s\n", error.c_str());
    return nullptr;
  }
  return server;
}

// One sensor update through the Start run, against its lower bound. 0 or 1.
int MeasureOneUpdate(const std::string& folder) {
  auto server = ServeGcd();
  if (!server) return 1;
  StartupConfig config;
  config.digitalSensorBuild = true;
  config.dataFolder = folder + "/one";
  config.portRoots.sysClassTty = folder + "/no-sys";
  config.portRoots.dev = folder + "/no-dev";
  config.portRoots.simLinks = folder + "/no-sim";
  MemoryOptionsStore options;
  ScriptedUI ui;
  AppState app;
  if (AppStart(app, config, options, ui) != 1) {
    std::fprintf(stderr, "bench_update: start-up failed\n");
    return 1;
  }
  const RunParameters params = ParametersForStart(app, server->PortPath(), false);
  const double wall0 = WallSeconds();
  const RunResult result = StartRun(params, *app.bsl, ui);
  const double wall = WallSeconds() - wall0;
  if (result.code != 1) {
    std::fprintf(stderr, "bench_update: the update failed (%d)\n", result.code);
    for (const auto& d : ui.Dialogs()) std::fprintf(stderr, "  %s\n", d.c_str());
    return 1;
  }
  const double wire = static_cast<double>(server->WireNs()) / 1e9;
  const double bound = wire + kSensorPausesMs / 1000.0;
  const double ratio = wall / bound;
  std::printf("bench_update: one 7QA sensor update through a GCD, %s image\n",
              app.bsl->firmwareLabel.data());
  std::printf("  bytes on the line   %llu (%llu to the device, %llu back)\n",
              static_cast<unsigned long long>(server->BytesFromHost() + server->BytesToHost()),
              static_cast<unsigned long long>(server->BytesFromHost()),
              static_cast<unsigned long long>(server->BytesToHost()));
  std::printf("  lower bound         %.2f s (%.2f s on the wire + %.2f s of pauses)\n", bound, wire,
              kSensorPausesMs / 1000.0);
  std::printf("  measured            %.2f s\n", wall);
  std::printf("  ratio               %.4f (goal <= 1.03)%s\n", ratio,
              ratio <= 1.03 ? "" : "  MISSED");
  std::fflush(stdout);
  server->Stop();
  return 0;
}

// Runs `tavobsl update` on `count` fresh devices at once. Returns the wall time in seconds, or
// a negative value when the program failed; `maxRssKb` is the largest resident set any waited
// child has had so far.
double RunTavobsl(int count, const std::string& folder, long* maxRssKb) {
  std::vector<std::unique_ptr<sim::PtyServer>> servers;
  std::vector<std::string> args = {TAVOBSL_PATH, "update", "-q"};
  for (int i = 0; i < count; ++i) {
    servers.push_back(ServeGcd());
    if (!servers.back()) return -1;
    args.push_back("--port");
    args.push_back(servers.back()->PortPath());
  }
  const std::string data = folder + "/many" + std::to_string(count);
  std::filesystem::create_directories(data);
  args.push_back("--data-dir");
  args.push_back(data);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const double wall0 = WallSeconds();
  const pid_t pid = fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  const double wall = WallSeconds() - wall0;
  struct rusage usage {};
  getrusage(RUSAGE_CHILDREN, &usage);
  *maxRssKb = usage.ru_maxrss;
  for (auto& s : servers) s->Stop();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench_update: tavobsl update on %d ports ended with status %d\n", count,
                 WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return -1;
  }
  return wall;
}

int MeasureParallel(const std::string& folder) {
  std::printf("bench_update: tavobsl update on 1, 4 and 8 simulated GCDs at once\n");
  std::fflush(stdout);
  long rss1 = 0;
  long rss = 0;
  double one = 0;
  double eight = 0;
  for (int count : {1, 4, 8}) {
    const double wall = RunTavobsl(count, folder, &rss);
    if (wall < 0) return 1;
    if (count == 1) {
      one = wall;
      rss1 = rss;
    }
    if (count == 8) eight = wall;
    std::printf("  %d port%s %8.2f s   peak memory so far %.1f MB\n", count, count == 1 ? " " : "s",
                wall, rss / 1024.0);
    std::fflush(stdout);
  }
  const double ratio = eight / one;
  std::printf("  8 against 1         %.4f (goal <= 1.05)%s\n", ratio,
              ratio <= 1.05 ? "" : "  MISSED");
  std::printf("  peak memory         %.1f MB for one update; %.2f MB more for each further port\n",
              rss1 / 1024.0, rss > rss1 ? (rss - rss1) / 1024.0 / 7 : 0.0);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/bench_update_XXXXXX";
  const char* folder = mkdtemp(pattern);
  if (folder == nullptr) {
    std::perror("bench_update: mkdtemp");
    return 1;
  }
  int status = MeasureOneUpdate(folder);
  status |= MeasureParallel(folder);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return status;
}
