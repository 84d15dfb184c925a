// The settings file on its own: exact bytes, round trips per layout and kind, the reader's
// rules, and how the file reaches the disk.
#include "session/settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <string>

#include "session/meter_info.h"
#include "session/session_test_support.h"
#include "support/test_support.h"

namespace {

using sessiontest::Answer;
using sessiontest::Console;
using sessiontest::OpenSession;
using tavotest::CapturedLog;
using tavotest::ReadFile;
using tavotest::TempDir;
using tavotest::WriteFile;

std::unique_ptr<TPSession> SessionOf(int type) {
  auto s = TPSessionCreate(nullptr);
  s->typeCode = static_cast<uint8_t>(type);
  return s;
}

template <size_t N>
void Put(std::array<char, N>& field, const std::string& text) {
  CopyText(field, text.c_str());
}

// A distinct value in the field(s) of one meter setting bit.
void FillMeterBit(TPSession& s, uint32_t bit) {
  MeterBlock& m = s.meter;
  switch (bit) {
    case kInfoName:
      Put(m.name, "METER1");
      break;
    case kInfoSn:
      Put(m.sn, "SN-0042");
      break;
    case kInfoLang:
      m.lang = 3;
      break;
    case kInfoContr:
      m.contr = -7;
      break;
    case kInfoFvals:
      Put(m.fvals, "1.5 2.5 3.5");
      break;
    case kInfoUvals:
      Put(m.uvals, "u 9 8");
      break;
    case kInfoUnits:
      m.units = 2;
      break;
    case kInfoAdc:
      Put(m.adc, "A1B2");
      break;
    case kInfoAdccal:
      Put(m.adccal, "100 200 300");
      break;
    case kInfoConfig:
      Put(m.config, "1000");
      break;
    case kInfoAdc15:
      Put(m.adc15, "15 15 15");
      break;
    case kInfoAdc30:
      Put(m.adc30, "30 30 30");
      break;
    case kInfoSample:
      Put(m.sample, "sample 5");
      break;
    case kInfoPcUnits:
      Put(m.pcUnits, "kPa C");
      break;
    case kInfoLocation:
      Put(m.location, "North field, row 3");
      break;
    case kInfoChai:
      Put(m.chai, "x12");
      break;
    case kInfoExt:
      Put(m.ext, "ext 4");
      break;
    case kInfoTadj:
      Put(m.tadj, "0.1 0.2");
      break;
    case kInfoHadjTau:
      Put(m.hadj, "h 1 2");
      m.tau = 45;
      break;
    case kInfoPPv:
      Put(m.fvals, "p values");
      Put(m.uvals, "pv values");
      break;
    case kInfoCal7A:
      Put(m.cal[0], "cal seven");
      Put(m.cal[1], "cal A");
      break;
    case kInfoCalList:
      for (size_t i = 0; i < 3; ++i) Put(m.cal[i], "cal entry " + std::to_string(i));
      break;
    case kInfoUserRecords:
      s.userRecords.records.resize(2);
      s.userRecords.count = 2;
      Put(s.userRecords.records[0].data, "YQlixGMJZGVm");
      Put(s.userRecords.records[1].data, "eAl5CXoJTmFtZQ==");
      break;
    case kInfoEqnRecords:
      s.eqnRecords.records.resize(1);
      s.eqnRecords.count = 1;
      Put(s.eqnRecords.records[0].data, "My_eqn a*x+b");
      break;
    default:
      return;  // a setting the file does not keep
  }
  m.infoMask |= bit;
}

std::string WriteToText(TPSession& s, const TempDir& dir, const std::string& name) {
  const std::string path = dir.File(name);
  EXPECT_EQ(WriteInfoFile(s, path.c_str()), 1);
  return ReadFile(path);
}

TEST(WriteInfoFile, MeterLayoutByteForByte) {
  TempDir dir;
  auto s = SessionOf(kTypeProbex);
  for (uint32_t bit :
       {kInfoName, kInfoSn, kInfoContr, kInfoAdc15, kInfoAdc30, kInfoPcUnits, kInfoCalList}) {
    FillMeterBit(*s, bit);
  }
  FillMeterBit(*s, kInfoUserRecords);
  const std::string expected =
      "***** Auto-Generated Settings File -- DO NOT EDIT *****\r\n"
      "\r\n"
      "type=\"PX\"\r\n"
      "name=\"METER1\"\r\n"
      "sn=\"SN-0042\"\r\n"
      "lang=\"\"\r\n"  // never collected: empty, so a restore does not send 0
      "TavoBuild=\"\"\r\n"
      "contr=\"-7\"\r\n"
      "config=\"\"\r\n"
      "fvals=\"\"\r\n"
      "uvals=\"\"\r\n"
      "units=\"\"\r\n"
      "adc=\"\"\r\n"
      "adccal=\"\"\r\n"
      "calprefs=\"\"\r\n"
      "PXUnits=\"kPa C\"\r\n"
      "sample=\"\"\r\n"
      "adc15=\"15 15 15\"\r\n"
      "adc30=\"30 30 30\"\r\n"
      "location=\"\"\r\n"
      "chai=\"\"\r\n"
      "extCal=\"\"\r\n"
      "tadj=\"\"\r\n"
      "tau=\"\"\r\n"
      "hadj=\"\"\r\n"
      "cal00=\"cal entry 0\"\r\n"
      "cal01=\"cal entry 1\"\r\n"
      "cal02=\"cal entry 2\"\r\n"
      "user00=\"YQlixGMJZGVm\"\r\n"
      "user01=\"eAl5CXoJTmFtZQ==\"\r\n";
  EXPECT_EQ(WriteToText(*s, dir, "px.settings.txt"), expected);
}

TEST(WriteInfoFile, LoggerLayoutByteForByteWhateverTheLocale) {
  TempDir dir;
  auto s = SessionOf(kTypeRx70);
  SettingsSnapshot& n = s->snapshot;
  Put(n.typeName, "Rx70");
  Put(n.deviceId, "0A1B2C3D");
  Put(n.name, "FIELD7");
  Put(n.sn, "RX70-123");
  n.trait = 0x4009;
  n.wake = 60;
  n.padc = 10;
  n.ports = {1, 2, 3, 4, 255};
  n.depth = {10, 20, 30, 40, 50};
  n.adc30Slope = {100, 101, 102, 103, 104};
  n.adc30Offset = {50, 51, 52, 53, 54};
  n.rmode = 2;
  n.rch = 7;
  n.rsch = 9;
  n.dataParam = 1;
  Put(n.site, "Hill top");
  n.latitude = 46.5;
  n.longitude = -117.123456;
  n.timeZone = -32;
  n.report = 3;
  n.ipPort = 8080;
  n.haveMask = 0x7FFFFFF & ~(kSetAdc15 | kSetBuild);
  const std::string expected =
      "***** Auto-Generated Settings File -- DO NOT EDIT *****\r\n\r\n"
      "type=\"Rx70\"\r\ndeviceid=\"0A1B2C3D\"\r\nname=\"FIELD7\"\r\nsn=\"RX70-123\"\r\n"
      "trait=\"16393\"\r\nwake=\"60\"\r\npadc=\"10\"\r\nports=\"1 2 3 4 255\"\r\n"
      "depth=\"10 20 30 40 50\"\r\n"
      "ADC30 slopes=\"100 101 102 103 104\"\r\nADC30 offsets=\"50 51 52 53 54\"\r\n"
      "rmode=\"2\"\r\nrch=\"7\"\r\nrsch=\"9\"\r\ndata=\"1\"\r\nsite=\"Hill top\"\r\n"
      "lat=\"+46.50000\"\r\nlon=\"-117.12346\"\r\ntimezone=\"-32\"\r\nreport=\"3\"\r\n"
      "apn=\"\"\r\nuser=\"\"\r\npasswd=\"\"\r\nhost=\"\"\r\nauthkey=\"\"\r\nipport=\"8080\"\r\n";
  // A locale with a decimal comma must not change the file (where the machine has one).
  const std::string old = std::setlocale(LC_NUMERIC, nullptr);
  for (const char* locale : {"de_DE.UTF-8", "fr_FR.UTF-8", "C.UTF-8"}) {
    if (std::setlocale(LC_NUMERIC, locale) != nullptr) break;
  }
  const std::string text = WriteToText(*s, dir, "rx70.settings.txt");
  std::setlocale(LC_NUMERIC, old.c_str());
  EXPECT_EQ(text, expected);
}

TEST(WriteInfoFile, DigitalSensorLayout) {
  TempDir dir;
  auto s = SessionOf(kTypeDigitalSensor);
  s->digital.address = '3';
  Put(s->digital.identification, "13GEOSN   7QA   400");
  Put(s->digital.calibration, "1.0 2.0");
  Put(s->digital.sn, "7QA-99");
  EXPECT_EQ(WriteToText(*s, dir, "d.txt"),
            "***** Auto-Generated Settings File -- DO NOT EDIT *****\r\n\r\n"
            "type=\"Digital Sensor\"\r\nidentity=\"13GEOSN   7QA   400\"\r\naddress=\"3\"\r\n"
            "addressInt=\"51\"\r\ncalibration=\"1.0 2.0\"\r\ncalibration2=\"\"\r\n"
            "sn=\"7QA-99\"\r\n");
  auto back = SessionOf(kTypeDigitalSensor);
  ASSERT_EQ(ReadInfoFile(*back, dir.File("d.txt").c_str()), 1);
  EXPECT_EQ(back->digital.address, '3');
  EXPECT_STREQ(back->digital.calibration.data(), "1.0 2.0");
  EXPECT_STREQ(back->digital.sn.data(), "7QA-99");
}

// Everything a save collects from a meter comes back from its file: write, read into a fresh
// session, write again, and the two files are equal (and the held masks agree).
TEST(SettingsFile, MeterRoundTripPerKind) {
  TempDir dir;
  for (int type : {6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 20, 21}) {
    auto s = SessionOf(type);
    const uint32_t collect = MeterCollectMask(type, 205, 205);
    for (uint32_t bit = 1; bit != 0; bit <<= 1) {
      if ((collect & bit) != 0) FillMeterBit(*s, bit);
    }
    const std::string name = "kind" + std::to_string(type) + ".txt";
    const std::string first = WriteToText(*s, dir, name);

    auto back = SessionOf(type);
    ASSERT_EQ(ReadInfoFile(*back, dir.File(name).c_str()), 1) << type;
    EXPECT_EQ(back->meter.infoMask & ~kInfoFromFile, s->meter.infoMask) << type;
    EXPECT_EQ(back->savedMask, back->meter.infoMask) << type;
    EXPECT_EQ(WriteToText(*back, dir, name + ".again"), first) << type;
  }
}

TEST(SettingsFile, LoggerRoundTripPerKind) {
  TempDir dir;
  struct Case {
    int type;
    const char* typeName;
    uint32_t mask;  // what a save of this kind can hold
  };
  const Case cases[] = {
      {kTypeRx70, "Rx70", 0x7FFEFFF & ~(kSetVersion | kRadioRver | kSetAdc15)},
      {kTypeZK3, "zK3", 0x7FFEFFF & ~(kSetVersion | kRadioRver)},
      {kTypeQTL6, "QTL6", kSetName | kSetSn | kSetWake | kSetSite},
      {kTypeRx7b, "Rx7b", 0x8000077 & ~kSetVersion},
      {kTypeWaypost, "Waypost",
       kSetName | kSetSn | kSetDataParam | kRadioRch | kRadioRsch | kSetTrait},
  };
  for (const auto& c : cases) {
    auto s = SessionOf(c.type);
    SettingsSnapshot& n = s->snapshot;
    Put(n.typeName, c.typeName);
    Put(n.deviceId, "DEV00001");
    Put(n.name, "LOG1");
    Put(n.sn, "SN1");
    n.trait = kTraitKnown | kTraitRadio;
    n.wake = 15;
    n.padc = 5;
    n.ports = {1, 2, 3, 4, 5};
    n.depth = {5, 4, 3, 2, 1};
    n.adc15Slope = n.adc30Slope = {120, 121, 122, 123, 124};
    n.adc15Offset = n.adc30Offset = {60, 61, 62, 63, 64};
    n.rmode = 1;
    n.rch = 4;
    n.rsch = 6;
    n.dataParam = 2;
    Put(n.site, "Site A");
    n.latitude = -33.86785;
    n.longitude = 151.20732;
    n.timeZone = 40;
    n.report = 1;
    Put(n.apn, "apn.example");
    Put(n.apnUser, "user");
    Put(n.apnPasswd, "secret");
    Put(n.host, "data.example.org");
    Put(n.authKey, "0123456789abcdef0123456789ABCDEF");
    n.ipPort = 443;
    Put(n.build, "B-77");
    n.haveMask = c.mask;
    const std::string name = std::string(c.typeName) + ".txt";
    const std::string first = WriteToText(*s, dir, name);

    auto back = SessionOf(c.type);
    Put(back->snapshot.typeName, c.typeName);
    ASSERT_EQ(ReadInfoFile(*back, dir.File(name).c_str()), 1) << c.typeName;
    back->snapshot.haveMask = back->savedMask;
    EXPECT_EQ(back->savedMask & c.mask, c.mask) << c.typeName;
    if (c.type == kTypeRx70 || c.type == kTypeZK3) {
      // Everything the logger layout holds comes back.
      EXPECT_EQ(WriteToText(*back, dir, name + ".again"), first) << c.typeName;
    }
    EXPECT_STREQ(back->snapshot.name.data(), "LOG1");
    EXPECT_STREQ(back->snapshot.sn.data(), "SN1");
  }
}

TEST(ReadInfoFile, LoggerWithoutAdcTablesSetsNeitherBit) {
  TempDir dir;
  auto s = SessionOf(kTypeRx70);
  Put(s->snapshot.typeName, "Rx70");
  s->snapshot.haveMask = kSetName | kSetSn;
  const std::string text = WriteToText(*s, dir, "f.txt");
  EXPECT_EQ(text.find("ADC"), std::string::npos);
  auto back = SessionOf(kTypeRx70);
  ASSERT_EQ(ReadInfoFile(*back, dir.File("f.txt").c_str()), 1);
  EXPECT_EQ(back->savedMask & (kSetAdc15 | kSetAdc30), 0u);
}

const char* const kHeader = "***** Auto-Generated Settings File -- DO NOT EDIT *****\r\n\r\n";

// The reader's rules, each shown on a small meter or logger file.
TEST(ReadInfoFile, ReaderRules) {
  struct Case {
    const char* what;
    int type;
    std::string body;
    int expected;
    uint32_t bit;  // expected held (when expected is 1)
    bool held;
    std::string sn;  // the serial number read (meters)
  };
  const Case cases[] = {
      {"a key inside another value is not the key", kTypeGCD,
       "type=\"GCD\"\r\nname=\"sn\"\r\nsn=\"REAL\"\r\n", 1, kInfoSn, true, "REAL"},
      {"a key must be followed by =", kTypeGCD, "type=\"GCD\"\r\nsnx=\"NOPE\"\r\n", 1, kInfoSn,
       false, ""},
      {"a quote inside a value is refused", kTypeGCD, "type=\"GCD\"\r\nsn=\"A\"B\"\r\n",
       kLinkInvalidArgument, 0, false, ""},
      {"a bare CR inside a value is refused", kTypeGCD, "type=\"GCD\"\r\nsn=\"A\rB\"\r\n",
       kLinkInvalidArgument, 0, false, ""},
      {"an empty number is not held", kTypeSorbelMini,
       "type=\"SMINI\"\r\nlang=\"\"\r\ncontr=\"4\"\r\n", 1, kInfoLang, false, ""},
      {"an older file's 0 is held", kTypeSorbelMini, "type=\"SMINI\"\r\nlang=\"0\"\r\n", 1,
       kInfoLang, true, ""},
      {"a number that is not one is refused", kTypeSorbelMini, "type=\"SMINI\"\r\nlang=\"x1\"\r\n",
       kLinkInvalidArgument, 0, false, ""},
      {"another kind's file", kTypeGCD, "type=\"PX\"\r\nsn=\"A\"\r\n", kLinkBadAnswer, 0, false,
       ""},
      {"kind 9 as written", kTypeLeafStomameter, "type=\"LS\"\r\nunits=\"2\"\r\n", 1, kInfoUnits,
       true, ""},
      {"kind 9 as once written", kTypeLeafStomameter, "type=\"TP\"\r\nunits=\"2\"\r\n", 1,
       kInfoUnits, true, ""},
      {"kind 21 as written", kTypeFernode, "type=\"FERNODE\"\r\ncal01=\"a\"\r\ncal02=\"b\"\r\n", 1,
       kInfoCal7A, true, ""},
      {"kind 21 as once written", kTypeFernode, "type=\"KQWN\"\r\nsn=\"F1\"\r\n", 1, kInfoSn, true,
       "F1"},
      {"kind 15 keeps its serial number", kTypeSorbel7, "type=\"SB7\"\r\nsn=\"S7\"\r\n", 1, kInfoSn,
       true, "S7"},
      {"a value without closing quote runs to the line end", kTypeGCD,
       "type=\"GCD\"\r\nsn=\"OPEN\r\nname=\"N\"\r\n", 1, kInfoSn, true, "OPEN"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const std::string path = dir.File("case.txt");
    WriteFile(path, kHeader + c.body);
    auto s = SessionOf(c.type);
    EXPECT_EQ(ReadInfoFile(*s, path.c_str()), c.expected) << c.what;
    if (c.expected != 1) continue;
    EXPECT_EQ((s->meter.infoMask & c.bit) != 0, c.held) << c.what;
    EXPECT_TRUE((s->meter.infoMask & kInfoFromFile) != 0) << c.what;
    if (!c.sn.empty()) {
      EXPECT_STREQ(s->meter.sn.data(), c.sn.c_str()) << c.what;
    }
  }
}

TEST(ReadInfoFile, OlderRx7bFileWithPortNumberKeys) {
  TempDir dir;
  const std::string path = dir.File("old.txt");
  std::string body = std::string(kHeader) + "type=\"Rx7b\"\r\nname=\"OLD\"\r\n";
  for (int i = 1; i <= 5; ++i) {
    body +=
        "Port number=\"" + std::to_string(i) + "\" value=\"" + std::to_string(256 + i) + "\"\r\n";
  }
  WriteFile(path, body);
  auto s = SessionOf(kTypeRx7b);
  ASSERT_EQ(ReadInfoFile(*s, path.c_str()), 1);
  EXPECT_EQ(s->snapshot.ports, (std::array<uint8_t, 5>{1, 2, 3, 4, 5}));
  EXPECT_NE(s->savedMask & kSetPorts, 0u);
}

TEST(ReadInfoFile, OpenFailuresAndKindsWithoutSettings) {
  TempDir dir;
  auto s = SessionOf(kTypeGCD);
  EXPECT_EQ(ReadInfoFile(*s, dir.File("missing.txt").c_str()), kFileMissing);
  EXPECT_EQ(ReadInfoFile(*s, ""), kLinkMissingArgument);
  WriteFile(dir.File("any.txt"), kHeader);
  auto gridpost = SessionOf(kTypeGridpost);
  EXPECT_EQ(ReadInfoFile(*gridpost, dir.File("any.txt").c_str()), kLinkNotSupported);
}

TEST(WriteInfoFile, FileIsPrivateAndReplacedWhole) {
  TempDir dir;
  auto s = SessionOf(kTypeGCD);
  FillMeterBit(*s, kInfoSn);
  const std::string path = dir.File("gcd.settings.txt");
  WriteFile(path, "an old file that is much longer than the new one will be ..........");
  ASSERT_EQ(WriteInfoFile(*s, path.c_str()), 1);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadFile(path).rfind("***** Auto", 0), 0u);
  // Nothing else is left in the folder (no temporary file).
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1);
}

TEST(WriteInfoFile, FolderThatDoesNotExist) {
  TempDir dir;
  CapturedLog log;
  auto s = TPSessionCreate(log.get());
  s->typeCode = kTypeGCD;
  const std::string path = dir.File("no/such/folder/f.txt");
  EXPECT_EQ(WriteInfoFile(*s, path.c_str()), -ENOENT);
  EXPECT_TRUE(log.Contains("WriteInfoFile got error 2 trying to open settings file"));
  EXPECT_EQ(WriteInfoFile(*s, ""), kLinkMissingArgument);
}

// A restore in a later run: the session holds nothing and reads the file first. Success is
// logged only when every setting went back; what did not is named by missingMask.
TEST(TPRestoreInfo, FromAnEarlierRunsFileLogsSuccessOnlyOnSuccess) {
  TempDir dir;
  const std::string path = dir.File("gcd.settings.txt");
  WriteFile(path, std::string(kHeader) + "type=\"GCD\"\r\nname=\"GCD1\"\r\nsn=\"G-9\"\r\n");
  for (const char* refused : {"", "-i"}) {
    tavotest::Served<> device(Console([refused](const std::string& line) {
      const bool refuse = refused[0] != '\0' && line.rfind(std::string("set ") + refused, 0) == 0;
      return Answer(refuse ? "Refused" : "OK");
    }));
    CapturedLog log;
    auto s = OpenSession(device.port(), log.get(), kTypeGCD, 205, 1);
    const bool fails = refused[0] != '\0';
    EXPECT_EQ(TPRestoreInfo(*s, path.c_str(), nullptr), fails ? kLinkPartial : 1) << refused;
    EXPECT_EQ(s->missingMask, fails ? kInfoName : 0u) << refused;
    EXPECT_EQ(log.Contains("TPRestoreInfo successfully restored device setting"), !fails)
        << refused;
    EXPECT_EQ(sessiontest::Lines(device.Heard()),
              (std::vector<std::string>{"set -sn G-9", "set -i GCD1"}))
        << refused;
  }
}

// A Sorbel 7's config value carries a sum over its serial number's characters: a new serial
// number moves it by the difference ('C' is one more than 'B').
TEST(TPRestoreInfo, NewSerialNumberAdjustsTheSorbel7Config) {
  TempDir dir;
  const std::string path = dir.File("sb7.settings.txt");
  WriteFile(path, std::string(kHeader) + "type=\"SB7\"\r\nsn=\"AB\"\r\nconfig=\"1000\"\r\n");
  tavotest::Served<> device(Console([](const std::string&) { return Answer("OK"); }));
  auto s = OpenSession(device.port(), nullptr, kTypeSorbel7, 205, 1);
  EXPECT_EQ(TPRestoreInfo(*s, path.c_str(), "AC"), 1);
  EXPECT_EQ(sessiontest::Lines(device.Heard()),
            (std::vector<std::string>{"set -sn AC", "set -config 1001"}));
}

}  // namespace
