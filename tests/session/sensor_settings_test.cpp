// A digital sensor's settings through the session: saved behind a simulated GCD into the
// settings file, wiped by an update that erases the sensor's INFO, and restored from the file.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "bsl/bsl.h"
#include "sdi12/sdi12.h"
#include "sdi12/sdi12_test_support.h"
#include "session/session.h"
#include "session/settings_file.h"
#include "support/test_support.h"

namespace {

using sditest::ServedCommDevice;

struct SensorState {
  char address;
  uint8_t type;
  std::string sn;
  std::string calibration;
  std::string calibration2;
  bool operator==(const SensorState&) const = default;
};

SensorState StateOf(ServedCommDevice& device) {
  return device.Sensor([](sim::DigitalSensor& s) {
    return SensorState{s.Address(), s.TypeLetter(), s.Sn(), s.Calibration(), s.Calibration2()};
  });
}

// What the sensor workflow does between the save and the restore: start the sensor's
// bootloader, erase INFO and flash, upload the built-in image and restart the sensor.
void UpdateSensor(TPSession& s, LogChannel* log) {
  ASSERT_EQ(SDIInvokeTavoBSL(*s.sdi), 1);
  HostBSL bsl(log);
  ASSERT_EQ(
      BSLHandOff(bsl, s.link->portHandle, s.link->readBuffer, s.link->portName.data(), false, 3),
      1);
  InstrumentInfo info;
  FillInstrumentInfo(kTypeDigitalSensor, 400, &info);
  ASSERT_EQ(BSLAttach(bsl), 1);
  ASSERT_GT(BSLEraseINFO(bsl, info.infoStart, info.infoSegments, info.infoSegmentSize, false), 0);
  ASSERT_GT(BSLEraseFlash(bsl, info.flashStart, info.flashEnd, false), 0);
  ASSERT_GT(BSLSendFirmware(bsl, false), 0);
  BSLSendVectors(bsl);
  ASSERT_EQ(BSLRelease(bsl), 1);
  ASSERT_EQ(TSWrite(*s.link, "[", 1, nullptr), 1);
}

TEST(SensorSettingsTest, RoundTripThroughAnInfoErase) {
  tavotest::TempDir dir;
  tavotest::CapturedLog log;
  const std::string path = dir.File("7QA Sensor.settings.txt");
  ServedCommDevice gcd({{"sensor", "7QA"},
                        {"sensor-version", "3.50"},
                        {"sensor-address", "4"},
                        {"sensor-sn", "QA-2231"},
                        {"sensor-cal", "0.87 0.0031 10.25"},
                        {"sensor-cal2", "1 1.5 2.1 2.6 2.95"}});
  const SensorState original = StateOf(gcd);

  auto s = TPSessionCreate(log.get());
  InstrumentInfo info;
  ASSERT_EQ(TPConnect(*s, gcd.port(), 2, 3, &info), 1);
  s->typeCode = kTypeDigitalSensor;
  ASSERT_EQ(TSWrite(*s->link, "[", 1, nullptr), 1);
  ASSERT_EQ(TPSaveInfo(*s, path.c_str()), 1);
  EXPECT_EQ(tavotest::ReadFile(path), std::string(kSettingsHeader) +
                                          "\r\n\r\n"
                                          "type=\"Digital Sensor\"\r\n"
                                          "identity=\"13TAVRION 7QA   350\"\r\n"
                                          "address=\"4\"\r\n"
                                          "addressInt=\"52\"\r\n"
                                          "calibration=\"0.87 0.0031 10.25\"\r\n"
                                          "calibration2=\"1 1.5 2.1 2.6 2.95\"\r\n"
                                          "sn=\"QA-2231\"\r\n");
  const uint8_t savedType = s->sdi->typeLetter;

  UpdateSensor(*s, log.get());
  const SensorState wiped = StateOf(gcd);
  EXPECT_EQ(wiped.address, '0');
  EXPECT_EQ(wiped.sn, "");
  EXPECT_EQ(wiped.calibration, "");

  // As after a restart of the updater: only the file holds the settings now.
  s->haveSettings = 0;
  s->digital = {};
  *s->sdi = SDIChannel{'0', {}, {}, {}, {}, 0, 0, log.get(), s->link.get(), {}, 2000, 5};
  ASSERT_EQ(TPRestoreInfo(*s, path.c_str(), nullptr), 1);
  ASSERT_EQ(SDISetSensorType(*s->sdi, savedType), 1);
  EXPECT_EQ(StateOf(gcd), original);

  // Read back over SDI-12 as well: the updated firmware reports its new version.
  ASSERT_EQ(SDISaveInfo(*s->sdi), 1);
  EXPECT_EQ(s->sdi->version, 400u);
  EXPECT_EQ(s->sdi->address, '4');
  EXPECT_STREQ(s->sdi->sn.data(), "QA-2231");
  EXPECT_EQ(s->sdi->typeLetter, 'z');
  TSWrite(*s->link, "`", 1, nullptr);
}

TEST(SensorSettingsTest, FileWithoutAValidAddressSendsNoAddressCommand) {
  tavotest::TempDir dir;
  tavotest::CapturedLog log;
  const std::string path = dir.File("sensor.settings.txt");
  tavotest::WriteFile(path, std::string(kSettingsHeader) +
                                "\r\n\r\ntype=\"Digital Sensor\"\r\naddress=\"\"\r\n"
                                "calibration=\"1 2 3\"\r\nsn=\"QA-9\"\r\n");
  ServedCommDevice gcd(sim::ModelOptions{{"sensor", "K9"}});
  auto s = TPSessionCreate(log.get());
  InstrumentInfo info;
  ASSERT_EQ(TPConnect(*s, gcd.port(), 2, 3, &info), 1);
  s->typeCode = kTypeDigitalSensor;
  ASSERT_EQ(TSWrite(*s->link, "[", 1, nullptr), 1);
  EXPECT_EQ(TPRestoreInfo(*s, path.c_str(), nullptr), kSdiBadValue);
  for (const std::string& heard : gcd.Heard()) {
    EXPECT_EQ(heard.find("0A"), std::string::npos) << heard;
  }
  EXPECT_EQ(StateOf(gcd).calibration, "1 2 3");
  EXPECT_EQ(StateOf(gcd).sn, "QA-9");
}

TEST(SensorSettingsTest, SensorFoundAlreadyInItsBootloader) {
  // Waiting for a host: the probe sees it waiting, and leaving the bridge restarts the sensor's
  // good application. Connected when an upload was cut off: it stays in its bootloader.
  struct Case {
    const char* running;
    int check;
    bool stillInBootloader;
  } cases[] = {{"bootloader", kBslWaitingForHost, false},
               {"connected", kBslAlreadyConnected, true}};
  for (const Case& c : cases) {
    tavotest::CapturedLog log;
    ServedCommDevice gcd(sim::ModelOptions{{"sensor-running", c.running}});
    auto s = TPSessionCreate(log.get());
    InstrumentInfo info;
    ASSERT_EQ(TPConnect(*s, gcd.port(), 2, 3, &info), 1);
    HostBSL bsl(log.get());
    ASSERT_EQ(BSLHandOff(bsl, s->link->portHandle, s->link->readBuffer, s->link->portName.data(),
                         false, 3),
              1);
    ASSERT_EQ(TSWrite(*s->link, "]", 1, nullptr), 1);
    EXPECT_EQ(BSLCheck(bsl, s->link->portName.data(), 9600), c.check) << c.running;
    BSLRelease(bsl);
    // Back to the console, then to pass-through: only a running application answers "?!".
    ASSERT_EQ(TSWrite(*s->link, "`[", 2, nullptr), 2);
    s->sdi->answerTimeout = 500;
    const int rc = SDISendCommand(*s->sdi, "?!", nullptr, nullptr, nullptr);
    if (c.stillInBootloader) {
      EXPECT_EQ(rc, kSdiNoAttention) << c.running;
    } else {
      EXPECT_GT(rc, 0) << c.running;
    }
    EXPECT_EQ(gcd.Sensor([](sim::DigitalSensor& d) { return d.InBootloader(); }),
              c.stillInBootloader)
        << c.running;
  }
}

}  // namespace
