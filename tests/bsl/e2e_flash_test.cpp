// End to end: whole updates through the real serial layer into the simulated instrument, whose
// flash is then compared byte for byte with the TI-TXT file the image came from.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "bsl/bsl.h"
#include "firmware/identity.h"
#include "session/instrument_types.h"
#include "sim/models/tavobsl_device.h"
#include "support/sim_support.h"
#include "support/test_support.h"

namespace {

using tavotest::ByteMap;
using tavotest::CapturedLog;
using tavotest::ParseTiTxt;
using tavotest::Served;
using tavotest::TempDir;
using Device = Served<sim::TavoBslDevice>;

// Writes the map back as TI-TXT: a new "@address" header starts whenever an address does not
// follow the previous byte, and always at 0x10000, with sixteen space-separated bytes per line and
// a closing "q". For example, bytes at 0x2100, 0x2101 and 0x2200 give "@2100\nAA
// BB\n@2200\nCC\nq\n". The %04X header widens to five digits for 0x10000 and above.
std::string WriteTiTxt(const ByteMap& bytes) {
  std::string out;
  std::array<char, 16> text{};
  // One past the previous byte's address. The first byte gets a header even at address 0 because
  // `first` forces it.
  uint32_t next = 0;
  int column = 0;
  bool first = true;
  for (const auto& [address, value] : bytes) {
    if (first || address != next || address == 0x10000) {  // vectors end a section
      // Ends a partly filled line before the next header.
      if (column != 0) out += "\n";
      std::snprintf(text.data(), text.size(), "@%04X\n", address);
      out += text.data();
      column = 0;
      first = false;
    }
    std::snprintf(text.data(), text.size(), column == 0 ? "%02X" : " %02X", value);
    out += text.data();
    if (++column == 16) {
      out += "\n";
      column = 0;
    }
    next = address + 1;
  }
  // A last line with fewer than sixteen bytes still needs its newline before "q".
  if (column != 0) out += "\n";
  return out + "q\n";
}

// Runs the direct update: connect, erase INFO and main flash, upload, vectors, disconnect.
// Returns the first failing code, or 1.
int Update(HostBSL& bsl, const char* port, int kind) {
  // The layout used below (baud, INFO and main flash ranges, extended memory) comes from the
  // instrument kind alone.
  InstrumentInfo info;
  FillInstrumentInfo(kind, 999, &info);
  const bool five = info.extendedMemory != 0;
  // Each step runs only while the previous one returned a positive code, so the first failure is
  // kept in `result`. Disconnect runs even after a failure.
  int result = BSLConnect(bsl, port, info.bslBaud, bsl.showProgress, 3);
  if (result > 0) {
    result = BSLEraseINFO(bsl, info.infoStart, info.infoSegments, info.infoSegmentSize, five);
  }
  if (result > 0) result = BSLEraseFlash(bsl, info.flashStart, info.flashEnd, five);
  if (result > 0) result = BSLSendFirmware(bsl, five);
  if (result > 0) BSLSendVectors(bsl);
  BSLDisconnect(bsl);
  return result > 0 ? 1 : result;
}

// Every byte of `image` is in the device; every other byte of its INFO and main flash (the
// protected area aside) is erased.
void ExpectFlashHolds(Device& device, const ByteMap& image, int kind) {
  InstrumentInfo info;
  FillInstrumentInfo(kind, 999, &info);
  // `auto` holds the flash by value, so the checks below read a snapshot taken after the update.
  auto flash = device.With([](sim::TavoBslDevice& d) { return d.core().Flash(); });
  int mismatches = 0;
  for (const auto& [address, value] : image) {
    ASSERT_LT(address, flash.size());
    // Every mismatch is counted, but only the first five are reported, so that a wholly wrong
    // flash stays readable.
    if (flash[address] != value && ++mismatches <= 5) {
      ADD_FAILURE() << std::hex << "at 0x" << address << ": 0x" << int{flash[address]}
                    << " instead of 0x" << int{value};
    }
  }
  const uint32_t infoEnd = info.infoStart + info.infoSegments * info.infoSegmentSize;
  // Scans from the INFO start to the top of flash. It skips the gap between INFO and main flash
  // and 0xFA00–0xFFFF, so bytes there are not checked.
  for (uint32_t a = info.infoStart; a < flash.size(); ++a) {
    if (a >= infoEnd && a < info.flashStart) continue;
    if (a >= 0xFA00 && a < 0x10000) continue;
    if (image.count(a) == 0 && flash[a] != 0xFF && ++mismatches <= 5) {
      ADD_FAILURE() << std::hex << "0x" << a << " was not erased";
    }
  }
  // Counts the failures from both loops together.
  EXPECT_EQ(mismatches, 0);
}

// The device has restarted into the application its flash holds, named `word` `version`.
void ExpectRuns(Device& device, const std::string& word, uint32_t version) {
  device.With([&](sim::TavoBslDevice& d) {
    EXPECT_FALSE(d.core().InBootloader());
    std::string foundWord;
    uint32_t foundVersion = 0;
    // Identity reports whether an identity was found and fills in the word and version.
    EXPECT_TRUE(d.core().Identity(foundWord, foundVersion));
    EXPECT_EQ(foundWord, word);
    EXPECT_EQ(foundVersion, version);
  });
}

std::string BuiltinImageFile() {
  return tavotest::ReadFile(std::string(TAVO_SOURCE_DIR) + "/firmware/7QA_7QB 4.00.txt");
}

TEST(FlashEndToEndTest, BuiltInImageReplacesAnOlderApplication) {
  Device device(sim::ModelOptions{{"kind", "10"}, {"version", "3.00"}});
  device.With([](sim::TavoBslDevice& d) {
    const std::array<uint8_t, 4> calibration = {1, 2, 3, 4};
    d.core().Program(0x1040, calibration.data(), calibration.size());
  });
  CapturedLog log;
  HostBSL bsl(log.get());
  ASSERT_EQ(bsl.constructError, 0);
  ASSERT_EQ(Update(bsl, device.port(), 10), 1) << log.Text();

  ByteMap image = ParseTiTxt(BuiltinImageFile());
  // Guards against an empty or truncated parse, which would let the flash check pass trivially.
  ASSERT_GT(image.size(), 30000u);
  ExpectFlashHolds(device, image, 10);
  ExpectRuns(device, "7QA", 400);
  EXPECT_EQ(device.With([](sim::TavoBslDevice& d) { return d.core().OverwrittenBytes(); }), 0u);
  // The erase stops at F9FF, just below the 0xFA00 area that the flash check also leaves out.
  EXPECT_TRUE(log.Contains("BSLEraseFlash successful: segment 8000 to F9FF"));
  EXPECT_TRUE(log.Contains("BSLSendFirmware successful"));
  EXPECT_FALSE(log.Contains("didn't hear ACK"));
}

// A five-digit image: code from 0x2100 with its identity block, more above 0xFFFF, and the
// vectors; written as a TI-TXT file and loaded by the updater.
ByteMap FiveDigitImage() {
  ByteMap image;
  uint32_t seed = 12345;
  auto next = [&seed] {
    // The fixed seed makes the filler the same on every run. Each byte is taken from bits 16–23 of
    // the seed.
    seed = seed * 1103515245u + 12345u;
    return static_cast<uint8_t>(seed >> 16);
  };
  // This gives 0x2100–0x2CB7 in the sixteen-bit range and 0x10000–0x10801 above it, so the image
  // needs five-digit addresses.
  for (uint32_t a = 0x2100; a < 0x2100 + 3000; ++a) image[a] = next();
  for (uint32_t a = 0x10000; a < 0x10000 + 2050; ++a) image[a] = next();
  fwid::Identity id;
  std::snprintf(id.kindWord.data(), id.kindWord.size(), "PX");
  id.version = 120;
  id.target = 14;
  id.crcStart = 0x2100;
  // The CRC range runs from the code start to one past the last high byte.
  id.crcEnd = 0x10000 + 2050;
  // The identity block lands inside the first random range and overwrites part of it.
  const uint32_t blockAt = 0x2200;
  auto put = [&](const std::array<uint8_t, fwid::kBlockSize>& block) {
    for (size_t i = 0; i < block.size(); ++i) image[blockAt + static_cast<uint32_t>(i)] = block[i];
  };
  // The block is placed once so that the bytes ComputeCrc reads at blockAt are encoded ones. It is
  // then rewritten to store the resulting crc.
  put(fwid::EncodeBlock(id));
  auto byteAt = [&image](uint32_t a) { return tavotest::ByteAt(image, a); };
  id.crc = fwid::ComputeCrc(byteAt, blockAt, id.crcStart, id.crcEnd);
  put(fwid::EncodeBlock(id));
  // There are sixteen little-endian vector words. Each one is 0xFF00 except the reset word at
  // 0xFFFE, which is 0x2100, so the device restarts into the code.
  for (uint32_t a = 0xFFE0; a < 0x10000; a += 2) {
    image[a] = 0x00;
    image[a + 1] = a == 0xFFFE ? 0x21 : 0xFF;
  }
  return image;
}

TEST(FlashEndToEndTest, FiveDigitImageFromAFile) {
  Device device(sim::ModelOptions{{"kind", "14"}, {"version", "1.00"}});
  TempDir dir;
  // The file name gives the label that matches the block's "PX" word and version 120.
  const std::string path = dir.File("PX 1.20.txt");
  ByteMap image = FiveDigitImage();
  tavotest::WriteFile(path, WriteTiTxt(image));
  CapturedLog log;
  HostBSL bsl(log.get());
  // The image comes from the file, so Update sends it instead of the built-in one.
  ASSERT_EQ(BSLLoadTIFile(bsl, path.c_str()), 1) << log.Text();
  ASSERT_EQ(Update(bsl, device.port(), 14), 1) << log.Text();

  ExpectFlashHolds(device, image, 14);
  ExpectRuns(device, "PX", 120);
  EXPECT_TRUE(log.Contains("BSLSendAddress (10000) successful"));
  EXPECT_TRUE(log.Contains("BSLEraseFlash successful: segment 2100 to 1FF00"));
}

TEST(FlashEndToEndTest, AnInterruptedUpdateIsFinishedByASecondRun) {
  struct Case {
    const char* name;
    bool resetDevice;       // the device resets in the middle; otherwise the user cancels
    const char* secondRun;  // what the second run's invocation finds
  };
  const Case cases[] = {
      {"device reset", true, "BSLInvocation successful (1 tries)"},
      {"user cancel", false, "BSLInvocation found the TavoBSL already active"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::ModelOptions options{{"kind", "10"}, {"version", "3.00"}};
    // In the simulator, the device resets on its own partway through the writes.
    if (c.resetDevice) options["reset-after-writes"] = "20";
    Device device(options);
    {
      CapturedLog log;
      HostBSL bsl(log.get());
      bsl.showProgress = true;
      // For write operations, this returns false once 20000 units are done. Other operations keep
      // going. It is installed in both cases.
      bsl.reportProgress = [](uint32_t, uint32_t done, int, char op) {
        return op != 'W' || done < 20000;
      };
      // The inner block ends the first run's HostBSL and log before the second run opens its own.
      EXPECT_LT(Update(bsl, device.port(), 10), 0);
      EXPECT_TRUE(log.Contains("BSLSendFirmware failed"));
    }
    // Half an image: the device does not run it and waits in its bootloader.
    EXPECT_TRUE(device.With([](sim::TavoBslDevice& d) { return d.core().InBootloader(); }));

    CapturedLog log;
    HostBSL bsl(log.get());
    ASSERT_EQ(Update(bsl, device.port(), 10), 1) << log.Text();
    // The second run's invocation log differs depending on how the first run ended.
    EXPECT_TRUE(log.Contains(c.secondRun)) << log.Text();
    ExpectFlashHolds(device, ParseTiTxt(BuiltinImageFile()), 10);
    EXPECT_FALSE(device.With([](sim::TavoBslDevice& d) { return d.core().InBootloader(); }));
  }
}

// The first simulator writes the update into the state file. The second one is started with an
// older version option but must load that flash and run it.
TEST(FlashEndToEndTest, StateFileKeepsTheFlashAcrossSimulatorRuns) {
  TempDir dir;
  const std::string state = dir.File("device.state");
  {
    Device device(sim::ModelOptions{{"kind", "10"}, {"version", "3.00"}, {"state", state}});
    CapturedLog log;
    HostBSL bsl(log.get());
    ASSERT_EQ(Update(bsl, device.port(), 10), 1) << log.Text();
  }
  Device again(sim::ModelOptions{{"kind", "10"}, {"version", "1.00"}, {"state", state}});
  ExpectFlashHolds(again, ParseTiTxt(BuiltinImageFile()), 10);
  EXPECT_FALSE(again.With([](sim::TavoBslDevice& d) { return d.core().InBootloader(); }));
}

}  // namespace
