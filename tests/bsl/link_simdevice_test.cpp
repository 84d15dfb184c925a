// The simulated bootloader on its own, without a pseudo-terminal: what it answers to each line,
// what it refuses, and its state file. Other device models embed it, so its refusals matter as
// much as its acceptances.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "bsl/bsl.h"
#include "bsl/link_frame.h"
#include "sim/models/tavobsl_core.h"
#include "sim/models/tavobsl_identity.h"
#include "support/test_support.h"

namespace {

class FakeLine : public sim::Line {
 public:
  void Send(std::string_view bytes, uint32_t) override { sent += bytes; }
  void CancelPending() override { sent.clear(); }
  uint32_t HostBaud() const override { return 9600; }
  uint64_t NowMs() const override { return 0; }
  std::string Take() {
    std::string out;
    out.swap(sent);
    return out;
  }
  std::string sent;
};

std::string Line(char command, const std::string& payload) {
  std::array<char, kBslLineSize> line{};
  int n = BSLFrameData(command, payload.data(), static_cast<uint32_t>(payload.size()), line.data(),
                       line.size());
  return std::string(line.data(), static_cast<size_t>(n));
}

// A connected bootloader of kind 10 (four-digit addresses, 9600 baud).
struct Connected {
  Connected() : core(sim::BslMemoryMapForKind(10)) {
    core.EnterBootloader();
    core.Receive("P", 9600, line);
    line.Take();
  }
  std::string Answer(const std::string& bytes, uint32_t baud = 9600) {
    core.Receive(bytes, baud, line);
    return line.Take();
  }
  sim::TavoBslCore core;
  FakeLine line;
};

TEST(SimBootloaderTest, AnswersAndRefusals) {
  struct Case {
    std::string sent;
    std::string answer;
  };
  const Case cases[] = {
      {"g.0095\r", "+3+\r"},
      {"g.0096\r", "-\r"},      // wrong checksum
      {"g0095\r", "-\r"},       // no "."
      {Line('g', "1"), "-\r"},  // "g" takes no payload
      {"\r", "?\r"},
      {"boot DEJV\r", "?\r"},       // not a bootloader command
      {Line('X', "1000"), "+\r"},   // INFO segment
      {Line('X', "8000"), "+\r"},   // main flash
      {Line('X', "FA00"), "-\r"},   // the bootloader's own code
      {Line('X', "FE00"), "-\r"},   // the vector segment
      {Line('X', "0800"), "-\r"},   // neither INFO nor flash
      {Line('X', "10000"), "-\r"},  // five digits on a four-digit device
      {Line('@', "8000"), "+\r"},
      {Line('W', "ABC"), "-\r"},                  // not whole words
      {Line('W', "12G4"), "-\r"},                 // not hex
      {Line('W', std::string(516, 'A')), "-\r"},  // more than a block
      {Line('V', "FFFF"), "-\r"},                 // too few vector words
      {std::string(700, 'W') + "\r", "-\r"},      // longer than any command line
      {Line('g', "") + Line('X', "1040"), "+3+\r+\r"},
  };
  for (const auto& c : cases) {
    Connected device;
    EXPECT_EQ(device.Answer(c.sent), c.answer) << c.sent;
  }
}

TEST(SimBootloaderTest, WritesLandWhereTheAddressSaysAndNotInProtectedFlash) {
  Connected device;
  EXPECT_EQ(device.Answer(Line('@', "8000") + Line('W', "40310400")), "+\r+\r");
  EXPECT_EQ(device.core.ReadByte(0x8000), 0x31);
  EXPECT_EQ(device.core.ReadByte(0x8001), 0x40);
  EXPECT_EQ(device.core.ReadByte(0x8002), 0x00);
  EXPECT_EQ(device.core.ReadByte(0x8003), 0x04);
  // The write address moved on by itself.
  EXPECT_EQ(device.Answer(Line('W', "AAAA")), "+\r");
  EXPECT_EQ(device.core.ReadByte(0x8004), 0xAA);
  EXPECT_EQ(device.core.OverwrittenBytes(), 0u);
  EXPECT_EQ(device.Answer(Line('@', "8000") + Line('W', "0F0F")), "+\r+\r");
  EXPECT_EQ(device.core.OverwrittenBytes(), 2u);  // written without an erase first
  // Programming only clears bits: 0x31 AND 0x0F, 0x40 AND 0x0F.
  EXPECT_EQ(device.core.ReadByte(0x8000), 0x01);
  EXPECT_EQ(device.core.ReadByte(0x8001), 0x00);

  for (const char* address : {"F9FE", "FDFE", "FFDE"}) {
    EXPECT_EQ(device.Answer(Line('@', address) + Line('W', "11112222")), "+\r-\r") << address;
  }
  EXPECT_EQ(device.core.ReadByte(0xFA00), 0xFF);
  EXPECT_EQ(device.core.ReadByte(0xFFE0), 0xFF);
  EXPECT_EQ(device.Answer(Line('@', "FE00") + Line('W', "1234")), "+\r+\r");
  EXPECT_EQ(device.core.ReadByte(0xFE00), 0x34);
}

// The words (most significant digit first) of `count` bytes of `core`'s flash from `address`, as
// "W" payload.
std::string Payload(const sim::TavoBslCore& core, uint32_t address, uint32_t count) {
  std::string text;
  std::array<char, 8> word{};
  for (uint32_t a = address; a < address + count; a += 2) {
    std::snprintf(word.data(), word.size(), "%02X%02X", core.ReadByte(a + 1), core.ReadByte(a));
    text += word.data();
  }
  return text;
}

TEST(SimBootloaderTest, AnImageWrittenOverOneThatWasNotErasedDoesNotStart) {
  // Image 4.00 written over image 3.00 without an erase: the cells keep the old zeros, so the
  // identity check at the restart fails and the device waits in its bootloader.
  sim::TavoBslCore next(sim::BslMemoryMapForKind(10));
  ASSERT_TRUE(sim::ProgramStandInImage(next, 10, "4.00"));
  for (bool erased : {true, false}) {
    SCOPED_TRACE(erased ? "erased first" : "not erased");
    Connected device;
    ASSERT_TRUE(sim::ProgramStandInImage(device.core, 10, "3.00"));
    if (erased) {
      for (uint32_t a = 0x8000; a < 0x8400; a += 512) {
        std::array<char, 8> address{};
        std::snprintf(address.data(), address.size(), "%04X", a);
        ASSERT_EQ(device.Answer(Line('X', address.data())), "+\r");
      }
    }
    ASSERT_EQ(device.Answer(Line('@', "8000")), "+\r");
    for (uint32_t a = 0x8000; a < 0x8400; a += 256) {
      ASSERT_EQ(device.Answer(Line('W', Payload(next, a, 256))), "+\r");
    }
    EXPECT_EQ(device.Answer(Line('V', Payload(next, 0xFFE0, 32))), "+");
    EXPECT_EQ(device.core.InBootloader(), !erased);
    std::string word;
    uint32_t version = 0;
    EXPECT_EQ(device.core.Identity(word, version), erased);
  }
}

TEST(SimBootloaderTest, WaitsForAHostAtItsOwnRate) {
  sim::TavoBslCore core(sim::BslMemoryMapForKind(14));
  FakeLine line;
  core.EnterBootloader();
  core.Receive("x\r", 9600, line);  // the console rate: noise to a 57 600 baud bootloader
  EXPECT_EQ(line.Take(), "");
  core.Receive("x\r", 57600, line);
  EXPECT_EQ(line.Take(), "$\r");
  core.Receive("P", 57600, line);
  EXPECT_EQ(line.Take(), "#");
  EXPECT_TRUE(core.Connected());
  core.Receive(Line('@', "10000"), 57600, line);
  EXPECT_EQ(line.Take(), "+\r");
}

TEST(SimBootloaderTest, ResetDuringAnUploadLeavesItWaiting) {
  Connected device;
  device.core.ResetAfterWrites(2);
  EXPECT_EQ(device.Answer(Line('@', "8000") + Line('W', "1111")), "+\r+\r");
  EXPECT_EQ(device.Answer(Line('W', "2222")), "");  // reset instead of an answer
  EXPECT_TRUE(device.core.InBootloader());
  EXPECT_FALSE(device.core.Connected());
  EXPECT_EQ(device.core.Restarts(), 1u);
  EXPECT_EQ(device.Answer("\r"), "$\r");
}

TEST(SimBootloaderTest, StateFileKeepsFlashAndWhatRuns) {
  tavotest::TempDir dir;
  const std::string path = dir.File("state");
  Connected device;
  device.Answer(Line('@', "8000") + Line('W', "40310400") + Line('@', "1000") + Line('W', "0102"));
  ASSERT_TRUE(device.core.Save(path));

  sim::TavoBslCore copy(sim::BslMemoryMapForKind(10));
  ASSERT_TRUE(copy.Load(path));
  EXPECT_EQ(copy.Flash(), device.core.Flash());
  EXPECT_TRUE(copy.InBootloader());
  EXPECT_FALSE(copy.Connected());  // a host must connect again after a restart

  tavotest::WriteFile(path, "tavobsl-state 1\nrunning application\nflash\n@8000\nZZ\nq\n");
  EXPECT_FALSE(copy.Load(path));
  EXPECT_EQ(copy.Flash(), device.core.Flash());  // untouched by the malformed file

  // A file that is not a state file (a mistyped path) is never overwritten.
  const std::string document = dir.File("report.txt");
  tavotest::WriteFile(document, "quarterly report\n");
  EXPECT_FALSE(device.core.Save(document));
  EXPECT_EQ(tavotest::ReadFile(document), "quarterly report\n");
}

}  // namespace
