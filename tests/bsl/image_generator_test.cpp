// mkfirmware: reproducible stand-in images that the loader takes and whose identity block holds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "bsl/bsl.h"
#include "bsl/image.h"
#include "firmware/identity.h"
#include "image_test_support.h"
#include "support/test_support.h"

namespace {

using tavotest::CapturedLog;
using tavotest::ReadFile;
using tavotest::RunCommand;
using tavotest::TempDir;

// Runs the built mkfirmware program and skips the test when it is missing or not executable.
class Generator : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = tavotest::BuiltProgram("mkfirmware");
    if (access(program_.c_str(), X_OK) != 0) GTEST_SKIP() << "mkfirmware is not built";
  }
  int Make(const std::string& args, const std::string& out) {
    // Stderr is discarded, so only the exit status is checked.
    return RunCommand("'" + program_ + "' " + args + " --out '" + out + "' 2>/dev/null");
  }
  // Checks the identity block of the image loaded into `bsl`, as a device would in its flash.
  void ExpectIdentity(const HostBSL& bsl, const char* word, uint16_t version, uint16_t target) {
    // Turns the loaded image into an address map and checks its identity block over the whole
    // span, from the lowest address to one past the highest, as a device would.
    const imagetest::ByteMap flash = imagetest::PackedToMap(bsl.imageText.get());
    auto byteAt = [&flash](uint32_t a) { return tavotest::ByteAt(flash, a); };
    fwid::Identity id;
    ASSERT_EQ(fwid::CheckImage(byteAt, flash.begin()->first, flash.rbegin()->first + 1, &id),
              fwid::ImageCheck::kGood);
    EXPECT_TRUE(fwid::KindWordMatches(id.kindWord.data(), word)) << id.kindWord.data();
    EXPECT_EQ(id.version, version);
    EXPECT_EQ(id.target, target);
  }

  std::string program_;
  TempDir dir;
  // This log is shared by every HostBSL in the test and records at LOG_INFO.
  CapturedLog log{LOG_INFO};
};

// Regenerating kind 10, version 4.00 must reproduce the committed built-in image byte for byte.
TEST_F(Generator, RemakesTheCommittedBuiltInImage) {
  const std::string out = dir.File("7QA_7QB 4.00.txt");
  ASSERT_EQ(Make("--kind 10 --version 4.00", out), 0);
  EXPECT_TRUE(ReadFile(out) == ReadFile(TAVO_SOURCE_DIR "/firmware/7QA_7QB 4.00.txt"));
}

TEST_F(Generator, MakesImagesForOtherKinds) {
  struct Case {
    const char* args;
    const char* file;
    const char* label;
    int32_t version;
    uint8_t target;
    const char* word;
    uint32_t firstSection;
    uint32_t lastSection;
  };
  // The kind is given by name or number. Version "2.05" loads as 205. The label comes from the
  // output file name. Cases with data above 0xFFFF end in a section at 0x10000.
  const Case cases[] = {
      {"--kind RX70 --version 2.05", "Rx70 2.05.txt", "Rx70 2.05", 205, 3, "RX70", 0x1100, 0x1100},
      {"--kind 14 --version 1.10", "PX 1.10.txt", "PX 1.10", 110, 14, "PX", 0x2100, 0x10000},
      {"--kind QXR --version 3.02 --high 256", "QXR-3-02.txt", "QXR-3.02", 302, 16, "QXR", 0x5C00,
       0x10000},
      {"--kind 10 --version 3.10 --sum 0 --low 2048 --tail 0", "7QB 3.10.txt", "7QB 3.10", 310, 10,
       "7QB", 0x8000, 0x8000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string out = dir.File(c.file);
    ASSERT_EQ(Make(c.args, out), 0);
    HostBSL bsl{log.get()};
    ASSERT_EQ(BSLLoadTIFile(bsl, out.c_str()), 1);
    EXPECT_STREQ(bsl.firmwareLabel.data(), c.label);
    EXPECT_EQ(bsl.firmwareVersion, c.version);
    EXPECT_EQ(bsl.firmwareTarget, c.target);
    const auto sections = BSLImageSections(bsl);
    ASSERT_FALSE(sections.empty());
    EXPECT_EQ(sections.front().start, c.firstSection);
    EXPECT_EQ(sections.back().start, c.lastSection);
    // Vector 15 is the reset word at 0xFFFE, and it must point at the first section.
    EXPECT_EQ(bsl.vectors[15], c.firstSection) << "reset enters the image";
    ExpectIdentity(bsl, c.word, static_cast<uint16_t>(c.version), c.target);
    // The high part must be written under its own five-digit header.
    if (c.lastSection > 0xFFFF) {
      EXPECT_NE(ReadFile(out).find("\n@10000\n"), std::string::npos);
    }
  }
}

// The same seed gives the same file. A different seed changes the filler bytes but not the file's
// size.
TEST_F(Generator, TheSeedDecidesTheFiller) {
  const std::string a = dir.File("a.txt"), b = dir.File("b.txt"), c = dir.File("c.txt");
  ASSERT_EQ(Make("--kind 3 --version 2.05 --seed 7", a), 0);
  ASSERT_EQ(Make("--kind 3 --version 2.05 --seed 7", b), 0);
  ASSERT_EQ(Make("--kind 3 --version 2.05 --seed 8", c), 0);
  EXPECT_TRUE(ReadFile(a) == ReadFile(b));
  EXPECT_FALSE(ReadFile(a) == ReadFile(c));
  EXPECT_EQ(ReadFile(a).size(), ReadFile(c).size());
}

// Each of these argument sets must end with a nonzero exit status.
TEST_F(Generator, RefusesWhatDoesNotFit) {
  const std::string out = dir.File("x.txt");
  for (const char* args :
       {"--kind NOPE --version 1.00", "--kind 99999999999 --version 1.00", "--kind 3 --version 1",
        "--kind 3 --version 2.05 --low 100000", "--kind 3 --version 2.05 --high 4096",
        "--kind 3 --version 2.05 --low 1001"}) {
    SCOPED_TRACE(args);
    EXPECT_NE(Make(args, out), 0);
  }
}

}  // namespace
