// Firmware image in memory: TI-TXT loading, the label rules, the dump, the built-in image.
#include "bsl/image.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <numeric>
#include <string>
#include <thread>

#include "bsl/bsl.h"
#include "firmware/identity.h"
#include "image_test_support.h"
#include "support/test_support.h"

namespace {

using tavotest::CapturedLog;
using tavotest::TempDir;
using tavotest::WriteFile;

// 16 vector words 0x1100, 0x1102 ... 0x111E as TI-TXT bytes.
std::string VectorSection() {
  std::string s = "@FFE0\n";
  for (int i = 0; i < 16; ++i) {
    char word[8];
    // TI-TXT lists each word low byte first, so for i = 3 the word 0x1106 is written as "06 11 ",
    // which the loader must swap back into 0x1106 to match TestVectors.
    std::snprintf(word, sizeof word, "%02X %02X ", (0x1100 + 2 * i) & 0xFF, 0x11);
    s += word;
    // A line feed follows words 7 and 15, giving two lines of eight words, so the section always
    // ends in a line feed before whatever a case appends to it.
    if (i % 8 == 7) s += "\n";
  }
  return s;
}

// The vectors a load of VectorSection must yield, index i holding 0x1100 + 2 × i, so index 15
// (address 0xFFFE) is 0x111E.
std::array<uint32_t, kBslVectorCount> TestVectors() {
  std::array<uint32_t, kBslVectorCount> v{};
  for (size_t i = 0; i < v.size(); ++i) v[i] = 0x1100 + 2 * static_cast<uint32_t>(i);
  return v;
}

// Each test gets a trace-level log, a fresh folder and a session that starts out holding the
// built-in image, which the rejection tests compare against.
class ImageTest : public ::testing::Test {
 protected:
  // Writing the same name again replaces the file, so the table loops below reuse one path for
  // every case.
  std::string Write(const std::string& name, const std::string& content) {
    std::string path = dir.File(name);
    WriteFile(path, content);
    return path;
  }
  // Members are built in declaration order, so the log exists before bsl is given log.get() and is
  // destroyed only after it.
  CapturedLog log{LOG_TRACE};
  TempDir dir;
  HostBSL bsl{log.get()};
};

struct LoadCase {
  const char* name;
  std::string content;
  const char* packed;  // expected image text when accepted
};

TEST_F(ImageTest, LoadsSectionsIntoPackedText) {
  const std::string vectors = VectorSection() + "q\n";
  // Packed text is "@" with a five-digit upper-case address, then each word as four digits, high
  // byte first: "31 40 00 04" at 0x8000 becomes "@08000" + "4031" + "0400"; the vector section
  // never appears in it.
  const LoadCase cases[] = {
      {"bytes are swapped into words", "@8000\n31 40 00 04\n" + vectors, "@0800040310400"},
      {"odd trailing byte gets a high byte FF", "@8000\n31 40 AB\n" + vectors, "@080004031FFAB"},
      {"lower case is kept", "@8000\n3a 40\n" + vectors, "@08000403a"},
      {"three trailing digits", "@8000\n12 3\n" + vectors, "@080003F12"},
      {"one trailing digit", "@8000\n5\n" + vectors, "@08000FF5F"},
      {"0xFC00 dropped, 0xFE00 kept", "@FC00\n11 22\n@FE00\n33 44\n" + vectors, "@0FE004433"},
      {"the protected area ends below 0xFDFF",
       "@FA00\n01 02\n@FDFE\n03 04\n@FDFF\n05 06\n" + vectors, "@0FDFF0605"},
      {"five-digit addresses", "@1c400\n01 02 03 04\n" + vectors, "@1C40002010403"},
      {"CRLF, tabs and junk between digits", "@8000\r\n31\t40 xx 00,04 \r\n" + vectors,
       "@0800040310400"},
      {"a section may be empty", "@8000\n@9000\n01 02\n" + vectors, "@08000@090000201"},
      {"text after the q is ignored", "@8000\n01 02\n" + vectors + "@9000\nzz\n@\n", "@080000201"},
      {"dense data without spaces", "@8000\n0102030405060708\n" + vectors,
       "@080000201040306050807"},
  };
  // Per the table, a lone trailing byte is padded with a high byte FF, and a lone trailing digit
  // is padded with F ("3" gives 3F, "5" gives 5F); data from 0xFA00 up to 0xFDFE is dropped while
  // 0xFDFF is kept.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh session per case, so one case's image, vectors or label cannot carry into the next.
    HostBSL fresh{log.get()};
    ASSERT_EQ(BSLLoadTIFile(fresh, Write("case.txt", c.content).c_str()), 1);
    EXPECT_STREQ(fresh.imageText.get(), c.packed);
    EXPECT_EQ(fresh.imageLength, std::strlen(c.packed));
    // A file load leaves the image owned by the session; the built-in image is not owned.
    EXPECT_TRUE(fresh.imageOwned);
    EXPECT_EQ(fresh.vectors, TestVectors());
  }
  // Every case writes case.txt, so checking this one name covers the whole loop.
  EXPECT_TRUE(log.Contains("TavoBSL: BSLLoadTIFile loaded file " + dir.File("case.txt") + " ("));
}

TEST_F(ImageTest, VectorSectionsFillTheirWordsOnly) {
  const std::string path = Write("v.txt", "@8000\n01 02\n@FFFE\n28 81\n@FFE4\n11 22 33 44\nq\n");
  ASSERT_EQ(BSLLoadTIFile(bsl, path.c_str()), 1);
  // The vector index is (address - 0xFFE0) / 2: 0xFFE4 fills indexes 2 and 3, 0xFFFE fills 15, and
  // every word the file does not name stays 0xFFFF.
  std::array<uint32_t, kBslVectorCount> expected{};
  expected.fill(0xFFFF);
  expected[2] = 0x2211;
  expected[3] = 0x4433;
  expected[15] = 0x8128;
  EXPECT_EQ(bsl.vectors, expected);

  // Words past 0xFFFE are not stored anywhere.
  const std::string longer = Write("w.txt", "@8000\n01 02\n@FFFC\n01 02 03 04 05 06 07 08\nq\n");
  // From 0xFFFC the eight bytes make words at 0xFFFC, 0xFFFE, 0x10000 and 0x10002; only the first
  // two land, as vectors 14 and 15, replacing the values of the first load.
  ASSERT_EQ(BSLLoadTIFile(bsl, longer.c_str()), 1);
  EXPECT_EQ(bsl.vectors[14], 0x0201u);
  EXPECT_EQ(bsl.vectors[15], 0x0403u);
}

struct RejectCase {
  const char* name;
  std::string content;
  bool logged;  // the "not a valid TI-Text file" line is written
};

TEST_F(ImageTest, RejectsInvalidFilesAndKeepsTheImage) {
  const std::string vectors = VectorSection();
  // The NUL case gives its tail an explicit length of 3, because a plain literal would end at the
  // NUL and take the q with it.
  const RejectCase cases[] = {
      {"no vector section", "@8000\n01 02\nq\n", true},
      {"leading blank line", "\n@8000\n01 02\n" + vectors + "q\n", false},
      {"byte-order mark", "\xEF\xBB\xBF@8000\n01 02\n" + vectors + "q\n", false},
      {"no q", "@8000\n01 02\n" + vectors, false},
      {"upper-case Q only", "@8000\n01 02\n" + vectors + "Q\n", false},
      {"empty file", "", false},
      {"only an @", "@", false},
      {"header without address", "@\n01 02\n" + vectors + "q\n", true},
      {"header with a non-hex address", "@zz\n01 02\n" + vectors + "q\n", true},
      {"negative address", "@-100\n01 02\n" + vectors + "q\n", true},
      {"address beyond five digits", "@100000\n01 02\n" + vectors + "q\n", true},
      {"huge address", "@FFFFFFFFFFFFFFFFFFFF\n01\n" + vectors + "q\n", true},
      {"header without line end before the next section", "@8000 01 02 " + vectors + "q\n", true},
      {"header without line end before q", "@8000 01 02 q", true},
      {"vector section ends in half a word", "@8000\n01\n@FFE0\n01 02 03\nq\n", true},
      {"a NUL byte ends the text before the q",
       std::string("@8000\n01 02\n") + vectors + std::string("\0q\n", 3), false},
  };
  // The built-in text is saved once; every failed load below must leave it byte for byte as it
  // was.
  const std::string before(bsl.imageText.get());
  const auto vectorsBefore = bsl.vectors;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A separate log per case, set as both of the session's log pointers, so Count sees only this
    // case's lines.
    CapturedLog caseLog;
    bsl.log = bsl.bslLog = caseLog.get();
    const std::string path = Write("bad.txt", c.content);
    EXPECT_EQ(BSLLoadTIFile(bsl, path.c_str()), kBslInvalidFile);
    EXPECT_EQ(caseLog.Count("is not a valid TI-Text file"), c.logged ? 1 : 0);
    if (c.logged) {
      EXPECT_TRUE(caseLog.Contains("TavoBSL: BSLLoadTIFile: file " + path +
                                   " is not a valid TI-Text file ("));
    } else {
      // The unlogged cases write nothing at all, not even a different error line.
      EXPECT_TRUE(caseLog.Lines().empty());
    }
    // A rejected file must leave the whole session untouched: the text, its length, ownership,
    // vectors, label, and no leftover load cursor.
    EXPECT_TRUE(std::string(bsl.imageText.get()) == before) << "the image changed";
    EXPECT_EQ(bsl.imageLength, before.size());
    EXPECT_FALSE(bsl.imageOwned);
    EXPECT_EQ(bsl.vectors, vectorsBefore);
    EXPECT_STREQ(bsl.firmwareLabel.data(), "7QA/7QB 4.00");
    EXPECT_EQ(bsl.loadCursor, nullptr);
  }
}

TEST_F(ImageTest, MissingFileGivesErrnoAndKeepsTheImage) {
  const std::string path = dir.File("absent.txt");
  // A failed open returns the negated errno; ENOENT is 2, which is the number the log line shows.
  EXPECT_EQ(BSLLoadTIFile(bsl, path.c_str()), -ENOENT);
  EXPECT_TRUE(log.Contains("TavoBSL: BSLLoadTIFile got error 2 trying to open datafile " + path));
  // An empty name is a file that cannot be opened like any other; only a null one is refused.
  EXPECT_EQ(BSLLoadTIFile(bsl, ""), -ENOENT);
  EXPECT_TRUE(log.Contains("TavoBSL: BSLLoadTIFile got error 2 trying to open datafile "));
  // Only a null name is refused as a missing argument.
  EXPECT_EQ(BSLLoadTIFile(bsl, nullptr), kBslMissingArgument);
  // None of the three calls replaced the built-in image.
  EXPECT_EQ(bsl.imageLength, kBuiltinImageLength);
  EXPECT_FALSE(bsl.imageOwned);
}

TEST_F(ImageTest, PathsThatAreNotRegularFilesAreRefusedAtOnce) {
  // A FIFO with no writer would block an ordinary open for ever; a directory reads as nothing.
  const std::string fifo = dir.File("fifo.txt");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = dir.File("folder.txt");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const struct {
    std::string path;
    int error;
  } cases[] = {{fifo, ESPIPE}, {folder, EISDIR}, {"/dev/null", ESPIPE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(BSLLoadTIFile(bsl, c.path.c_str()), -c.error);
    EXPECT_TRUE(log.Contains("TavoBSL: BSLLoadTIFile got error " + std::to_string(c.error) +
                             " trying to open datafile " + c.path));
    EXPECT_FALSE(bsl.imageOwned);
    EXPECT_EQ(bsl.imageLength, kBuiltinImageLength);
  }
}

TEST_F(ImageTest, FilesLargerThanAnyImageAreRefusedUnread) {
  // Sparse: the size says 17 MiB, the disk holds next to nothing.
  const std::string path = Write("huge.txt", "@8000\n01 02\n" + VectorSection() + "q\n");
  // off_t{17} << 20 is 17 × 1 048 576 = 17 825 792 bytes; the truncate grows the file with a hole,
  // so the loader can refuse it from its size alone with -EFBIG.
  ASSERT_EQ(truncate(path.c_str(), off_t{17} << 20), 0);
  EXPECT_EQ(BSLLoadTIFile(bsl, path.c_str()), -EFBIG);
  EXPECT_FALSE(bsl.imageOwned);
}

TEST_F(ImageTest, ImagesWithNothingToUploadOrDataPastTheAddressSpaceAreInvalid) {
  const std::string vectors = VectorSection();
  const struct {
    const char* name;
    std::string content;
    int result;
  } cases[] = {
      {"only the vector section", vectors + "q\n", kBslInvalidFile},
      {"only the bootloader's area", "@FA00\n01 02\n" + vectors + "q\n", kBslInvalidFile},
      {"data running past 0xFFFFF", "@FFFFE\n01 02 03 04\n" + vectors + "q\n", kBslInvalidFile},
      {"data ending at 0xFFFFF", "@FFFFE\n01 02\n" + vectors + "q\n", 1},
  };
  // From the table: a file holding only vectors, or only data in 0xFA00..0xFDFE, which is dropped,
  // has nothing to upload; four bytes from 0xFFFFE reach 0x100001, past the 20-bit address space,
  // while two end exactly at 0xFFFFF and are accepted.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BSLLoadTIFile(bsl, Write("image.txt", c.content).c_str()), c.result);
  }
}

TEST_F(ImageTest, TheMapCheckFindsSectionsOutsideWhatEraseClears) {
  // Kind 10's map: main flash 0x8000 below 0xF9FF, INFO 3 x 64 at 0x1000, four-digit.
  struct Case {
    const char* name;
    std::string sections;
    int result;
    uint32_t outside;
  };
  const std::string vectors = VectorSection();
  const Case cases[] = {
      {"main flash to its last segment", "@8000\n01 02\n@F9FE\n03 04\n", 1, 0},
      {"INFO and the vector segment's data", "@1000\n01\n@10BE\n02 03\n@FE00\n05 06\n", 1, 0},
      {"below the main flash", "@8000\n01\n@1100\n01 02\n", kBslOutOfRange, 0x1100},
      {"past the INFO segments", "@10C0\n01 02\n", kBslOutOfRange, 0x10C0},
      {"into the vector table", "@FFDE\n01 02 03 04\n", kBslOutOfRange, 0xFFDE},
      {"above 0xFFFF on a four-digit device", "@10000\n01 02\n", kBslOutOfRange, 0x10000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each load replaces the previous case's image in the same session.
    ASSERT_EQ(BSLLoadTIFile(bsl, Write("map.txt", c.sections + vectors + "q\n").c_str()), 1);
    ImageSection outside{};
    // Main flash 0x8000..0xF9FF, four-digit addresses, and 3 INFO segments of 64 bytes from
    // 0x1000, which end at 0x10BF: 0x10BE..0x10BF fits and 0x10C0 does not; 0xFFDE plus four bytes
    // reaches 0xFFE1, inside the vector table.
    EXPECT_EQ(BSLCheckImageMap(bsl, 0x8000, 0xF9FF, false, 0x1000, 3, 64, &outside), c.result);
    // The section that falls outside is only checked when the call fails; its start is the address
    // of that section, not of the first section in the file.
    if (c.result < 0) {
      EXPECT_EQ(outside.start, c.outside);
    }
  }
  // The same data above 0xFFFF fits a five-digit device whose flash reaches there.
  ASSERT_EQ(BSLLoadTIFile(bsl, Write("map.txt", "@10000\n01 02\n" + vectors + "q\n").c_str()), 1);
  // With five-digit addresses and main flash up to 0x1FF00, the section at 0x10000 fits; the same
  // section fails once the flash ends at 0xF9FF.
  EXPECT_EQ(BSLCheckImageMap(bsl, 0x2100, 0x1FF00, true, 0x1000, 3, 64, nullptr), 1);
  EXPECT_EQ(BSLCheckImageMap(bsl, 0x2100, 0xF9FF, true, 0x1000, 3, 64, nullptr), kBslOutOfRange);
}

TEST(BuiltinImage, FitsItsTargetsMap) {
  HostBSL bsl(nullptr);
  // The same map as kind 10 above; a null outside pointer is accepted.
  EXPECT_EQ(BSLCheckImageMap(bsl, 0x8000, 0xF9FF, false, 0x1000, 3, 64, nullptr), 1);
}

TEST_F(ImageTest, DenseDataLargerThanTheFileStillFits) {
  // Every section header in the file costs two characters ("@" and a digit, plus its line
  // feed) but six in the packed text, and a single digit becomes a whole word: packed text can
  // be several times the size of the file it came from.
  std::string content;
  // Each "@0\n1" is four characters of file but packs to "@00000FF1F", ten characters: the digit 1
  // pads to byte 0x1F and its word to FF1F.
  for (int i = 0; i < 4000; ++i) content += "@0\n1";
  content += VectorSection() + "q";
  const std::string path = Write("dense.txt", content);
  ASSERT_EQ(BSLLoadTIFile(bsl, path.c_str()), 1);
  EXPECT_GT(bsl.imageLength, content.size() * 2);
  // 4000 sections × 10 characters; the vector section adds nothing to the packed text.
  EXPECT_EQ(bsl.imageLength, 4000u * 10);
  EXPECT_EQ(std::string(bsl.imageText.get(), 10), "@00000FF1F");
}

TEST_F(ImageTest, ASecondLoadReplacesTheFirst) {
  ASSERT_EQ(BSLLoadTIFile(bsl, Write("a.txt", "@8000\n01 02\n" + VectorSection() + "q").c_str()),
            1);
  // The second file has no data at 0xFFE0..0xFFFC and ends in "q" with no line feed, which is
  // still accepted.
  ASSERT_EQ(BSLLoadTIFile(bsl, Write("b.txt", "@9000\n03 04\n@FFFE\n00 90\nq").c_str()), 1);
  EXPECT_STREQ(bsl.imageText.get(), "@090000403");
  // Vectors are reset by each load, not merged: index 0 is back to 0xFFFF although the first file
  // set it to 0x1100.
  EXPECT_EQ(bsl.vectors[0], 0xFFFFu);
  EXPECT_EQ(bsl.vectors[15], 0x9000u);
}

struct LabelCase {
  const char* name;  // file name inside the test folder
  const char* label;
  int32_t version;
  uint8_t target;  // the session starts at 10, the built-in image's target
};

TEST_F(ImageTest, LabelVersionAndTargetComeFromTheFileName) {
  // From the table: the label is the name after its last "/" or "\", with a trailing ".txt"
  // removed only in lower case; the version comes from the digits with the points dropped, and a
  // name that overflows int32_t gives 2147483647.
  const LabelCase cases[] = {
      {"C:\\fw\\Rx70 2.05.txt", "Rx70 2.05", 205, 3},
      {"Rx70 2.05.txt", "Rx70 2.05", 205, 3},
      {"7QA-4-00.txt", "7QA-4.00", 400, 10},
      {"7qb 3.10.txt", "7qb 3.10", 310, 10},
      {"px_2.00.txt", "px_2.00", 0, 14},          // no space or '-' before the digits
      {"GQ-RB 1.00.txt", "GQ-RB 1.00", 100, 10},  // "GQ" names no kind: target unchanged
      {"Gadget 1.00.txt", "Gadget 1.00", 100, 10},
      {"SXQF 1.2.3.TXT", "SXQF 1.2.3.TXT", 123, 11},  // ".txt" is cut case-sensitively
      {"S6B-3-51.txt.bak", "S6B-3.51", 351, 12},
      {"TS 1.05 123456789012345.txt", "TS 1.05 123456789012345", 2147483647, 4},
      {"END 1.00.txt", "END 1.00", 100, 10},  // the end marker is not a kind
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh session per case, since a name with no kind would otherwise keep the previous case's
    // target.
    HostBSL fresh{log.get()};
    // The whole name, backslashes included, is one file inside the test folder, so the loader
    // itself splits at the backslash.
    const std::string path = Write(c.name, "@8000\n01 02\n" + VectorSection() + "q\n");
    ASSERT_EQ(BSLLoadTIFile(fresh, path.c_str()), 1);
    EXPECT_STREQ(fresh.firmwareLabel.data(), c.label);
    EXPECT_EQ(fresh.firmwareVersion, c.version);
    EXPECT_EQ(fresh.firmwareTarget, c.target);
  }
}

TEST_F(ImageTest, LongFileNamesAreCutTo64Characters) {
  // "RX7 1.00 " is 9 characters, then 100 x and ".txt", 113 in all; the label keeps the first 64,
  // so the suffix is gone before it could be cut.
  const std::string name = "RX7 1.00 " + std::string(100, 'x') + ".txt";
  ASSERT_EQ(BSLLoadTIFile(bsl, Write(name, "@8000\n01\n" + VectorSection() + "q").c_str()), 1);
  EXPECT_EQ(std::string(bsl.firmwareLabel.data()), name.substr(0, 64));
  EXPECT_EQ(bsl.firmwareTarget, 1);
}

TEST_F(ImageTest, DumpOfTheBuiltInImage) {
  const std::string path = dir.File("dump.txt");
  ASSERT_EQ(BSLWriteTIFile(bsl, path.c_str()), 1);
  EXPECT_TRUE(log.Contains("TavoBSL: BSLWriteTIFile wrote file " + path + " ("));
  const std::string dump = tavotest::ReadFile(path);

  std::vector<std::string> lines;
  size_t start = 0;
  // Splits the dump at each line feed; a trailing piece with no line feed would be left past
  // start, which the next check rules out.
  for (size_t lf; (lf = dump.find('\n', start)) != std::string::npos; start = lf + 1) {
    lines.push_back(dump.substr(start, lf - start));
  }
  EXPECT_EQ(start, dump.size()) << "the dump ends with a line feed";
  // 15 616 words in lines of eight, 240 words likewise, an empty line, the vector header and
  // two lines of eight vector words.
  ASSERT_EQ(lines.size(), 1u + 1952 + 1 + 30 + 1 + 1 + 2);
  EXPECT_EQ(lines[0], "@08000");
  EXPECT_EQ(lines[1953], "@0FE00");
  for (size_t i = 1; i < 1984; ++i) {
    if (i == 1953) continue;
    // Each data line is eight four-digit words, 32 hex digits in upper case.
    ASSERT_EQ(lines[i].size(), 32u) << "line " << i;
    ASSERT_EQ(lines[i].find_first_not_of("0123456789ABCDEF"), std::string::npos);
  }
  EXPECT_EQ(lines[1984], "");
  // The vector header has four digits, unlike the five-digit section headers taken from the packed
  // text.
  EXPECT_EQ(lines[1985], "@FFE0");
  std::string vectorText;
  for (uint32_t v : bsl.vectors) {
    char word[8];
    // Vectors are written as four-digit words, high byte first, like the packed words and unlike
    // TI-TXT byte order.
    std::snprintf(word, sizeof word, "%04X", static_cast<unsigned>(v));
    vectorText += word;
  }
  EXPECT_EQ(lines[1986], vectorText.substr(0, 32));
  EXPECT_EQ(lines[1987], vectorText.substr(32));

  // The dump is the packed text itself, cut into lines.
  std::string joined;
  for (size_t i = 0; i < 1984; ++i) joined += lines[i];
  EXPECT_EQ(joined, std::string(bsl.imageText.get()));
}

TEST_F(ImageTest, DumpPutsAHeaderBehindAPartlyFilledLine) {
  std::string content = "@8000\n";
  // 18 bytes AB make nine words ABAB: one full line of eight, then a single word left on a partial
  // line.
  for (int i = 0; i < 18; ++i) content += "AB ";
  content += "\n@FE00\n01 02 03 04\n@FFFE\n00 80\nq";
  ASSERT_EQ(BSLLoadTIFile(bsl, Write("s.txt", content).c_str()), 1);
  const std::string path = dir.File("dump.txt");
  ASSERT_EQ(BSLWriteTIFile(bsl, path.c_str()), 1);
  std::string words;
  for (int i = 0; i < 9; ++i) words += "ABAB";
  // The next header follows the partial word on the same line ("ABAB@0FE00"); the partial line
  // "02010403" gets its line feed before "@FFE0", while in the built-in dump the last line was
  // full and already ended, leaving the empty line seen there.
  EXPECT_EQ(tavotest::ReadFile(path), "@08000\n" + words.substr(0, 32) + "\n" + words.substr(32) +
                                          "@0FE00\n02010403\n@FFE0\n" +
                                          "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF\n" +
                                          "FFFFFFFFFFFFFFFFFFFFFFFFFFFF8000\n");
}

TEST_F(ImageTest, DumpReportsFilesThatCannotBeWritten) {
  const std::string missing = dir.File("no/such/folder/dump.txt");
  // A folder that does not exist makes the open fail with ENOENT, logged as error 2.
  EXPECT_EQ(BSLWriteTIFile(bsl, missing.c_str()), -ENOENT);
  EXPECT_TRUE(
      log.Contains("TavoBSL: BSLWriteTIFile got error 2 trying to open datafile " + missing));
  EXPECT_EQ(BSLWriteTIFile(bsl, ""), -ENOENT);
  EXPECT_EQ(BSLWriteTIFile(bsl, nullptr), kBslMissingArgument);
  // A full disk is found when the data is written, not when the file is created.
  if (access("/dev/full", W_OK) == 0) {
    EXPECT_EQ(BSLWriteTIFile(bsl, "/dev/full"), -ENOSPC);
    EXPECT_TRUE(log.Contains("TavoBSL: BSLWriteTIFile failed with error -28"));
  }
}

TEST(BuiltinImage, HasTheShippedShape) {
  CapturedLog log;
  HostBSL bsl{log.get()};
  EXPECT_EQ(bsl.constructError, 0);
  EXPECT_EQ(bsl.imageLength, kBuiltinImageLength);
  const std::string text(bsl.imageText.get());
  EXPECT_EQ(text.size(), kBuiltinImageLength);
  // The sum of all characters as unsigned bytes, in a 32-bit accumulator, must equal
  // kBuiltinImageSum.
  EXPECT_EQ(
      std::accumulate(text.begin(), text.end(), 0u,
                      [](uint32_t sum, char c) { return sum + static_cast<unsigned char>(c); }),
      kBuiltinImageSum);
  EXPECT_STREQ(bsl.firmwareLabel.data(), "7QA/7QB 4.00");
  EXPECT_EQ(bsl.firmwareTarget, 10);
  EXPECT_FALSE(bsl.imageOwned);
  const auto sections = BSLImageSections(bsl);
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0].start, 0x8000u);
  // 15 616 words are 31 232 bytes, 0x7A00, so the first section runs from 0x8000 to 0xF9FF.
  EXPECT_EQ(sections[0].characters / 4, 15616u);
  EXPECT_EQ(sections[1].start, 0xFE00u);
  // 240 words are 480 bytes, 0x1E0, so the second section runs from 0xFE00 up to just below the
  // vector table at 0xFFE0.
  EXPECT_EQ(sections[1].characters / 4, 240u);
  // The reset vector enters the image.
  EXPECT_GE(bsl.vectors[15], 0x8000u);
  EXPECT_LT(bsl.vectors[15], 0xFA00u);
}

TEST(BuiltinImage, CarriesAConsistentIdentityBlock) {
  CapturedLog log;
  HostBSL bsl{log.get()};
  // The packed text turned into the bytes it puts in flash, so the identity check reads flash as
  // the device would.
  auto flash = imagetest::PackedToMap(bsl.imageText.get());
  auto byteAt = [&flash](uint32_t a) { return tavotest::ByteAt(flash, a); };
  fwid::Identity id;
  // The check covers 0x8000 up to 0xFFE0, the start of the vector table.
  ASSERT_EQ(fwid::CheckImage(byteAt, 0x8000, 0xFFE0, &id), fwid::ImageCheck::kGood);
  EXPECT_STREQ(id.kindWord.data(), "7QA/7QB");
  EXPECT_TRUE(fwid::KindWordMatches(id.kindWord.data(), "7QA"));
  EXPECT_TRUE(fwid::KindWordMatches(id.kindWord.data(), "7QB"));
  // A prefix of a kind word is not a match.
  EXPECT_FALSE(fwid::KindWordMatches(id.kindWord.data(), "7Q"));
  EXPECT_EQ(id.version, 400);
  EXPECT_EQ(id.target, 10);

  // A flash that lost one bit anywhere in the application, or whose upload stopped half-way,
  // fails the check; the protected area and the vectors do not count.
  struct Damage {
    const char* name;
    uint32_t address;
    bool detected;
  };
  const Damage damages[] = {{"first byte", 0x8000, true},
                            {"last main byte", 0xF9FF, true},
                            {"byte at 0xFE00", 0xFE00, true},
                            {"protected area", 0xFB00, false},
                            {"vector table", 0xFFF0, false}};
  for (const auto& d : damages) {
    SCOPED_TRACE(d.name);
    auto damaged = flash;
    // Flips bit 4 of the byte at the chosen address, leaving every other byte as built.
    damaged[d.address] = static_cast<uint8_t>(byteAt(d.address) ^ 0x10);
    auto damagedAt = [&damaged](uint32_t a) { return tavotest::ByteAt(damaged, a); };
    EXPECT_EQ(fwid::CheckImage(damagedAt, 0x8000, 0xFFE0),
              d.detected ? fwid::ImageCheck::kBadCrc : fwid::ImageCheck::kGood);
  }
  // A damaged CRC range (here its end far beyond any flash address) fails without walking it.
  uint32_t blockAt = 0;
  ASSERT_TRUE(fwid::FindBlock(byteAt, 0x8000, 0xFFE0, blockAt));
  auto wideRange = flash;
  wideRange[blockAt + 35] = 0x80;  // the top byte of crcEnd
  auto wideAt = [&wideRange](uint32_t a) { return tavotest::ByteAt(wideRange, a); };
  EXPECT_EQ(fwid::CheckImage(wideAt, 0x8000, 0xFFE0), fwid::ImageCheck::kBadCrc);
  // An upload stopped at 0xC000: everything from there on reads as erased 0xFF.
  auto halfAt = [&](uint32_t a) { return a < 0xC000 ? byteAt(a) : uint8_t{0xFF}; };
  EXPECT_EQ(fwid::CheckImage(halfAt, 0x8000, 0xFFE0), fwid::ImageCheck::kBadCrc);
  // A fully erased flash has no identity block at all, which is reported apart from a bad CRC.
  auto erasedAt = [](uint32_t) { return uint8_t{0xFF}; };
  EXPECT_EQ(fwid::CheckImage(erasedAt, 0x8000, 0xFFE0), fwid::ImageCheck::kNoIdentity);
}

TEST(BuiltinImage, IsTheCommittedFirmwareFile) {
  CapturedLog log;
  HostBSL builtin{log.get()};
  HostBSL loaded{log.get()};
  // TAVO_SOURCE_DIR joins with the literal into one path string at compile time.
  ASSERT_EQ(BSLLoadTIFile(loaded, TAVO_SOURCE_DIR "/firmware/7QA_7QB 4.00.txt"), 1);
  EXPECT_STREQ(loaded.imageText.get(), builtin.imageText.get());
  EXPECT_EQ(loaded.vectors, builtin.vectors);
  // Its name gives the image it is: kind 10, version 4.00.
  EXPECT_EQ(loaded.firmwareTarget, 10);
  EXPECT_EQ(loaded.firmwareVersion, builtin.firmwareVersion);
  EXPECT_EQ(loaded.firmwareVersion, 400);
}

TEST(BuiltinImage, DamagedCopiesAreFound) {
  CapturedLog log;
  HostBSL bsl{log.get()};
  const std::string good(bsl.imageText.get());
  const auto vectors = bsl.vectors;
  std::string oneDigit = good;
  // Character 100 is set to '0', or to '1' when it already was '0', so it always changes.
  oneDigit[100] = oneDigit[100] == '0' ? '1' : '0';
  std::string withNul = good;  // the full length is given, but upload would stop at the NUL
  withNul[5000] = '\0';
  struct Case {
    const char* name;
    std::string text;
    int result;
  };
  const Case cases[] = {
      {"intact", good, 1},
      {"one digit changed", oneDigit, kBslDamagedImage},
      {"one character short", good.substr(0, good.size() - 1), kBslDamagedImage},
      {"one character more", good + "0", kBslDamagedImage},
      {"cut by a NUL", withNul, kBslDamagedImage},
      {"empty", "", kBslDamagedImage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostBSL target{log.get()};
    // The text is given with its full size, the built-in vectors, the label and target 10; only
    // the intact copy returns 1.
    EXPECT_EQ(
        BSLInstallBuiltinImage(target, c.text.data(), c.text.size(), vectors, "7QA/7QB 4.00", 10),
        c.result);
    // The copy is installed either way, bounded by what was given.
    EXPECT_EQ(target.imageLength, std::strlen(c.text.c_str()));
    EXPECT_EQ(std::memcmp(target.imageText.get(), c.text.data(), target.imageLength), 0);
    // The installed copy is always terminated just past its length.
    EXPECT_EQ(target.imageText[target.imageLength], '\0');
  }
  // A null text installs nothing: the length becomes 0 even though 10 was given, and a null label
  // is accepted.
  EXPECT_EQ(BSLInstallBuiltinImage(bsl, nullptr, 10, vectors, nullptr, 10), kBslDamagedImage);
  EXPECT_EQ(bsl.imageLength, 0u);
}

}  // namespace
