// The TI-TXT loader against an independent reader, srec_cat: real public images and images that
// srec_cat itself writes from random memory layouts, compared as address-to-byte maps.
//
// What the loader does on purpose, and the comparison accounts for: a section is classified by
// its start address only. One that starts at 0xFFE0-0xFFFE feeds the 16 vector words (words past
// 0xFFFE are dropped); one that starts at 0xFA00-0xFDFE is dropped whole; any other is kept
// whole as data, even where it runs through the vector table or past 0xFFFF. An odd-length
// section gets one padding byte 0xFF. A file without a vector section is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bsl/bsl.h"
#include "image_test_support.h"
#include "support/test_support.h"

namespace {

using imagetest::ByteMap;
using tavotest::CapturedLog;
using tavotest::RunCommand;
using tavotest::TempDir;

constexpr const char* kTestData = "/work/shared/testdata/titxt";

bool HaveSrecCat() {
  return RunCommand("command -v srec_cat >/dev/null 2>&1") == 0;
}

// srec_cat's reading of a TI-TXT file.
bool SrecRead(const std::string& path, ByteMap& map) {
  std::string hex;
  if (RunCommand("srec_cat '" + path + "' -ti-txt -o - -intel 2>/dev/null", &hex) != 0) {
    return false;
  }
  map = imagetest::IntelHexToMap(hex);
  return true;
}

// Section start addresses as the file's headers give them.
std::vector<uint32_t> SectionStarts(const std::string& text) {
  std::vector<uint32_t> starts;
  for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1)) {
    starts.push_back(static_cast<uint32_t>(std::strtoul(text.c_str() + at + 1, nullptr, 16)));
  }
  std::sort(starts.begin(), starts.end());
  return starts;
}

struct Expected {
  ByteMap data;
  std::array<uint32_t, kBslVectorCount> vectors{};
  bool hasVectorSection = false;
};

// What the loader should make of a file whose bytes srec_cat read as `memory`.
Expected Expect(const std::vector<uint32_t>& starts, const ByteMap& memory) {
  Expected e;
  e.vectors.fill(0xFFFF);
  for (uint32_t s : starts) e.hasVectorSection |= s >= 0xFFE0 && s <= 0xFFFE;
  for (const auto& [address, byte] : memory) {
    auto it = std::upper_bound(starts.begin(), starts.end(), address);
    const uint32_t start = *std::prev(it);
    if (start >= 0xFFE0 && start <= 0xFFFE) {
      const uint32_t index = (start - 0xFFE0) / 2 + (address - start) / 2;
      if (index >= kBslVectorCount) continue;
      uint32_t& word = e.vectors[index];
      word = (address - start) % 2 == 0 ? (word & 0xFF00) | byte : (word & 0x00FF) | byte << 8;
    } else if (start > 63999 && start < 65023) {
      continue;
    } else {
      e.data[address] = byte;
    }
  }
  return e;
}

// Loaded bytes equal the expected ones; anything extra is an odd section's padding byte.
void CompareData(const HostBSL& bsl, const Expected& e, size_t sections) {
  const ByteMap loaded = imagetest::PackedToMap(bsl.imageText.get());
  size_t mismatches = 0;
  for (const auto& [address, byte] : e.data) {
    auto it = loaded.find(address);
    if (it == loaded.end() || it->second != byte) {
      if (++mismatches <= 5) ADD_FAILURE() << "byte at 0x" << std::hex << address;
    }
  }
  size_t padding = 0;
  for (const auto& [address, byte] : loaded) {
    if (e.data.count(address) != 0) continue;
    ++padding;
    EXPECT_EQ(byte, 0xFF) << "extra byte at 0x" << std::hex << address;
  }
  EXPECT_LE(padding, sections);
  EXPECT_EQ(mismatches, 0u);
}

class SrecDifferential : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveSrecCat()) GTEST_SKIP() << "srec_cat is not installed";
  }
  CapturedLog log{LOG_INFO};
  TempDir dir;
};

TEST_F(SrecDifferential, PublicImages) {
  if (!std::filesystem::is_directory(kTestData)) GTEST_SKIP() << "no test data";
  size_t files = 0;
  size_t accepted = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kTestData)) {
    const std::string path = entry.path().string();
    if (entry.path().extension() != ".txt") continue;
    SCOPED_TRACE(path);
    ++files;
    const std::string text = tavotest::ReadFile(path);
    ByteMap memory;
    ASSERT_TRUE(SrecRead(path, memory));
    ASSERT_FALSE(memory.empty());
    const std::vector<uint32_t> starts = SectionStarts(text);
    Expected e = Expect(starts, memory);

    HostBSL bsl{log.get()};
    const std::string builtin(bsl.imageText.get());
    const int result = BSLLoadTIFile(bsl, path.c_str());
    if (e.hasVectorSection) {
      ++accepted;
      ASSERT_EQ(result, 1);
      EXPECT_EQ(bsl.vectors, e.vectors);
      CompareData(bsl, e, starts.size());
      continue;
    }
    // Refused as a whole; its data are still compared, by loading a copy with a vector
    // section added just before the final q.
    EXPECT_EQ(result, kBslInvalidFile);
    EXPECT_TRUE(std::string(bsl.imageText.get()) == builtin);
    std::string withVectors = text;
    withVectors.insert(withVectors.find('q'), "\n@FFFE\n34 12\n");
    const std::string copy = dir.File("copy.txt");
    tavotest::WriteFile(copy, withVectors);
    ASSERT_EQ(BSLLoadTIFile(bsl, copy.c_str()), 1);
    e.vectors.fill(0xFFFF);
    e.vectors[15] = 0x1234;
    EXPECT_EQ(bsl.vectors, e.vectors);
    CompareData(bsl, e, starts.size());
  }
  EXPECT_EQ(files, 10u);
  EXPECT_EQ(accepted, 3u);
}

// Random memory layouts written as TI-TXT by srec_cat: data ranges anywhere in 0x0200-0x1FFFF
// (some starting in the protected area), and a vector table part at the top of 0xFFE0-0xFFFF.
TEST_F(SrecDifferential, RandomLayoutsWrittenBySrecCat) {
  std::mt19937 rng(20261212u);
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    struct Range {
      uint32_t start;
      std::vector<uint8_t> bytes;
    };
    std::vector<Range> ranges;
    const int count = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < count; ++i) {
      uint32_t start = rng() % 2 == 0 ? static_cast<uint32_t>(0x0200 + rng() % (0x1FFFF - 0x0200))
                                      : static_cast<uint32_t>(0xFA00 + rng() % 0x400);
      const uint32_t length = static_cast<uint32_t>(1 + rng() % 700);
      // Keep clear of the vector table so the vectors come as a section of their own.
      if (start < 0x10100 && start + length > 0xFF00) continue;
      bool overlaps = false;
      for (const Range& r : ranges) {
        overlaps |= start <= r.start + r.bytes.size() && r.start <= start + length;
      }
      if (overlaps) continue;
      Range r{start, std::vector<uint8_t>(length)};
      for (uint8_t& b : r.bytes) b = static_cast<uint8_t>(rng());
      ranges.push_back(std::move(r));
    }
    Range vectors{static_cast<uint32_t>(0xFFE0 + 2 * (rng() % 16)), {}};
    vectors.bytes.resize(0x10000 - vectors.start);
    for (uint8_t& b : vectors.bytes) b = static_cast<uint8_t>(rng());
    ranges.push_back(vectors);

    ByteMap original;
    std::string command = "srec_cat";
    for (size_t i = 0; i < ranges.size(); ++i) {
      const std::string bin = dir.File("r" + std::to_string(i) + ".bin");
      tavotest::WriteFile(bin, std::string(ranges[i].bytes.begin(), ranges[i].bytes.end()));
      char offset[16];
      std::snprintf(offset, sizeof offset, "0x%X", ranges[i].start);
      command += " '" + bin + "' -binary -offset " + offset;
      for (size_t k = 0; k < ranges[i].bytes.size(); ++k) {
        original[ranges[i].start + static_cast<uint32_t>(k)] = ranges[i].bytes[k];
      }
    }
    const std::string txt = dir.File("random.txt");
    ASSERT_EQ(RunCommand(command + " -o '" + txt + "' -ti-txt 2>/dev/null"), 0);

    ByteMap memory;
    ASSERT_TRUE(SrecRead(txt, memory));
    ASSERT_TRUE(memory == original) << "srec_cat reads back what it wrote";
    const std::vector<uint32_t> starts = SectionStarts(tavotest::ReadFile(txt));
    const Expected e = Expect(starts, memory);
    ASSERT_TRUE(e.hasVectorSection);

    HostBSL bsl{log.get()};
    if (e.data.empty()) {
      // Everything fell in the dropped area: an image with nothing to upload is refused.
      EXPECT_EQ(BSLLoadTIFile(bsl, txt.c_str()), kBslInvalidFile);
      continue;
    }
    ASSERT_EQ(BSLLoadTIFile(bsl, txt.c_str()), 1);
    EXPECT_EQ(bsl.vectors, e.vectors);
    CompareData(bsl, e, starts.size());
  }
}

}  // namespace
