// tavobsl image info / dump, run as a program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "bsl/bsl.h"
#include "support/test_support.h"

namespace {

using tavotest::RunCommand;

// Runs the built tavobsl program as a child process and skips the test when it is missing or not
// executable.
class ImageCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = tavotest::BuiltProgram("tavobsl");
    if (access(program_.c_str(), X_OK) != 0) GTEST_SKIP() << "tavobsl is not built";
  }
  int Run(const std::string& args, std::string* out) {
    // The program path is single-quoted for the shell. Stderr is merged into `out` so that error
    // lines can be checked too.
    return RunCommand("'" + program_ + "' image " + args + " 2>&1", out);
  }
  std::string program_;
  tavotest::TempDir dir;
};

TEST_F(ImageCommand, InfoDescribesTheBuiltInImageAndFiles) {
  std::string out;
  // With no file named, `info` describes the built-in image.
  ASSERT_EQ(Run("info", &out), 0);
  for (const char* line :
       {"label:    7QA/7QB 4.00\n", "version:  4.00\n", "target:   10 GEOSN-QA (Digital Sensor)\n",
        "length:   63436 characters\n", "  @08000  15616 words\n", "  @0FE00  240 words\n",
        "reset:    8000\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "in:\n" << out;
  }

  const std::string file = dir.File("Rx70 2.05.txt");
  // Five bytes at 0x1100 are reported as three words, since an odd section gets one padding byte.
  // The reset vector bytes 00 11 read as 0x1100. The label, version and target come from the file
  // name.
  tavotest::WriteFile(file, "@1100\n31 40 00 04 AB\n@FFFE\n00 11\nq\n");
  out.clear();
  ASSERT_EQ(Run("info '" + file + "'", &out), 0);
  for (const char* line : {"label:    Rx70 2.05\n", "version:  2.05\n", "target:   3 RX70 (Rx70)\n",
                           "  @01100  3 words\n", "reset:    1100\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "in:\n" << out;
  }
}

TEST_F(ImageCommand, FailuresGiveTheCodeAndOneLine) {
  const std::string bad = dir.File("bad.txt");
  // This file has no section at 0xFFE0–0xFFFE, so the loader rejects it.
  tavotest::WriteFile(bad, "@8000\n01 02\nq\n");
  struct Case {
    std::string args;
    int status;
    std::string text;
  };
  // Bad content exits with 12. A file that cannot be opened or written exits with 11.
  const Case cases[] = {
      {"info '" + bad + "'", 12,
       "tavobsl: image: loading " + bad + " failed (-100): not a valid TI-TXT"},
      {"info '" + dir.File("none.txt") + "'", 11, "failed (-2): No such file or directory"},
      {"dump '" + dir.File("no/dir/out.txt") + "'", 11, "tavobsl: image: writing"},
      {"dump '" + dir.File("out.txt") + "' --firmware '" + bad + "'", 12, "not a valid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    std::string out;
    EXPECT_EQ(Run(c.args, &out), c.status);
    EXPECT_NE(out.find(c.text), std::string::npos) << out;
    // The only newline must be the last character.
    EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line: " << out;
  }
}

TEST_F(ImageCommand, DumpWritesTheImageInMemory) {
  const std::string file = dir.File("fw.txt");
  tavotest::WriteFile(file, "@8000\n31 40 00 04 AB\n@FFFE\n28 81\nq\n");
  const std::string out = dir.File("dump.txt");
  std::string text;
  ASSERT_EQ(Run("dump '" + out + "' --firmware '" + file + "'", &text), 0) << text;
  // Dump writes 16-bit words high byte first: 31 40 00 04 AB becomes 4031 0400 FFAB, with the odd
  // byte padded. All sixteen vectors follow, with unset ones as FFFF and 28 81 as 8128.
  EXPECT_EQ(tavotest::ReadFile(out),
            "@08000\n40310400FFAB\n@FFE0\n"
            "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF\nFFFFFFFFFFFFFFFFFFFFFFFFFFFF8128\n");

  const std::string builtin = dir.File("builtin.txt");
  ASSERT_EQ(Run("dump '" + builtin + "'", &text), 0) << text;
  // A fresh HostBSL writes the built-in image, which must match what the program dumps.
  HostBSL bsl(nullptr);
  const std::string expected = dir.File("expected.txt");
  ASSERT_EQ(BSLWriteTIFile(bsl, expected.c_str()), 1);
  EXPECT_TRUE(tavotest::ReadFile(builtin) == tavotest::ReadFile(expected));
}

}  // namespace
