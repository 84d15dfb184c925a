// tavobsl sensor info against tavosim: a sensor behind a GCD and behind a Probex, an empty bus
// and a device that is no comm device.
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace {

using tavotest::BuiltProgram;
using tavotest::RunCommand;
using tavotest::TavosimProcess;

// The status stays -1 when the simulator did not start.
struct SensorRun {
  int status = -1;
  std::string out;
};

// The simulator lives only for this call; sensor info runs with a throwaway log directory, and no
// port counts as a test failure.
SensorRun SensorInfo(const std::vector<std::string>& simArgs) {
  TavosimProcess sim(simArgs);
  SensorRun r;
  if (sim.port().empty()) {
    ADD_FAILURE() << "tavosim did not start";
    return r;
  }
  tavotest::TempDir dir;
  // Port and log paths are passed unquoted; stderr goes into `out` as well.
  r.status = RunCommand(BuiltProgram("tavobsl") + " sensor info --port " + sim.port() + " --log " +
                            dir.File("log.txt") + " 2>&1",
                        &r.out);
  return r;
}

TEST(SensorCliTest, ReadsTheSensorBehindEitherCommDevice) {
  // The same sensor is put behind both comm devices, and each must report it with the same lines.
  for (const char* device : {"gcd", "probex"}) {
    const SensorRun r = SensorInfo(
        {"--device", device, "--sensor", "KW4", "--sensor-version", "3.70", "--sensor-address", "5",
         "--sensor-sn", "KW-77", "--sensor-cal", "1.25 0.5", "--sensor-cal2", "1 1.3 2.0 2.5 2.9"});
    EXPECT_EQ(r.status, 0) << r.out;
    // The identification line is matched with its exact spacing.
    for (const char* line : {"identification: 13TAVRION KW4   370\n", "version: 3.70 (370)\n",
                             "type: w KW4 Sensor\n", "address: 5\n", "sn: KW-77\n",
                             "calibration: 1.25 0.5\n", "calibration2: 1 1.3 2.0 2.5 2.9\n"}) {
      EXPECT_NE(r.out.find(line), std::string::npos) << device << ": " << line << r.out;
    }
  }
}

TEST(SensorCliTest, EmptyBusAndWrongDevice) {
  const SensorRun empty = SensorInfo({"--device", "gcd", "--sensor", "none"});
  // An empty bus exits with 7; a logger, which is no comm device, exits with 9.
  EXPECT_EQ(empty.status, 7) << empty.out;
  EXPECT_NE(empty.out.find("no sensor answers"), std::string::npos) << empty.out;
  const SensorRun logger = SensorInfo({"--device", "rx70"});
  EXPECT_EQ(logger.status, 9) << logger.out;
}

TEST(SensorCliTest, SaveThenRestoreIntoABlankSensor) {
  tavotest::TempDir dir;
  const std::string file = dir.File("sensor.settings.txt");
  const std::string tavobsl = BuiltProgram("tavobsl");
  const std::string log = " --log " + dir.File("log.txt");
  std::string out;
  {
    // The source sensor is kept in its own block, so its simulator is stopped before the blank one
    // starts.
    TavosimProcess sim({"--device", "gcd", "--sensor", "7QB", "--sensor-address", "7",
                        "--sensor-sn", "QB-5", "--sensor-cal", "0.5 0.25", "--sensor-cal2",
                        "1 1.6 2.2 2.7 2.99"});
    ASSERT_FALSE(sim.port().empty());
    ASSERT_EQ(RunCommand(
                  tavobsl + " sensor save --port " + sim.port() + " --file " + file + log + " 2>&1",
                  &out),
              0)
        << out;
  }
  // Another sensor, of another type, with address 0 and no serial number or calibrations.
  TavosimProcess blank({"--device", "probex", "--sensor", "7QA", "--sensor-sn", "", "--sensor-cal",
                        "", "--sensor-cal2", ""});
  ASSERT_FALSE(blank.port().empty());
  ASSERT_EQ(RunCommand(tavobsl + " sensor restore --type 7qb --port " + blank.port() + " --file " +
                           file + log + " 2>&1",
                       &out),
            0)
      << out;
  ASSERT_EQ(RunCommand(tavobsl + " sensor info --port " + blank.port() + log + " 2>&1", &out), 0)
      << out;
  for (const char* line : {"type: x 7QB Sensor\n", "address: 7\n", "sn: QB-5\n",
                           "calibration: 0.5 0.25\n", "calibration2: 1 1.6 2.2 2.7 2.99\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
  }
}

TEST(SensorCliTest, TypeIsCheckedBeforeTheSensorIsTouched) {
  tavotest::TempDir dir;
  const std::string tavobsl = BuiltProgram("tavobsl");
  // Three bad types: an empty argument (the shell's ''), an unknown name, and an unknown letter.
  for (const char* type : {"''", "7QX", "Z"}) {
    std::string out;
    // Neither the port nor the file exists, yet status 2 with the --type message shows the type is
    // rejected before either is opened.
    const int status = RunCommand(tavobsl + " sensor restore -q --port " + dir.File("no-port") +
                                      " --file " + dir.File("f.txt") + " --log " +
                                      dir.File("log.txt") + " --type " + type + " 2>&1",
                                  &out);
    EXPECT_EQ(status, 2) << type << "\n" << out;
    EXPECT_NE(out.find("--type needs a sensor type letter or one of 7QA, 7QB,"), std::string::npos)
        << out;
  }
}

TEST(SensorCliTest, EmptyBusHintsAtASensorLeftInItsBootloader) {
  // With no sensor behind a Probex, the message must point to running update again.
  const SensorRun r = SensorInfo({"--device", "probex", "--sensor", "none"});
  EXPECT_EQ(r.status, 7) << r.out;
  EXPECT_NE(r.out.find("run `tavobsl update` on this port again"), std::string::npos) << r.out;
  // With its default sensor, only the comm device line of a GCD is checked.
  const SensorRun named = SensorInfo({"--device", "gcd"});
  EXPECT_NE(named.out.find("comm device: GCD 2.05\n"), std::string::npos) << named.out;
}

}  // namespace
