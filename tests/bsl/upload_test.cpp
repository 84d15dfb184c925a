// Erase and upload against the simulated bootloader, which records every command line it
// hears: exact lines, the retry rule, progress and cancel, and what lands in its flash.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bsl/bsl.h"
#include "sim/models/tavobsl_device.h"
#include "support/sim_support.h"
#include "support/test_support.h"

namespace {

using tavotest::CapturedLog;
using tavotest::Served;

// The letter and payload of each recorded line, without the checksum.
std::vector<std::string> Bodies(const std::vector<std::string>& lines) {
  std::vector<std::string> bodies;
  // Cuts each line at its last '.', so "W0000.5A" becomes "W0000"; a line with no '.' is kept
  // whole, because rfind gives npos and substr(0, npos) keeps everything.
  for (const auto& line : lines) bodies.push_back(line.substr(0, line.rfind('.')));
  return bodies;
}

// A connected bootloader of `kind`, its flash erased.
class UploadTest : public ::testing::Test {
 protected:
  void Connect(const char* kind, sim::ServerOptions options = {}) {
    device_ = std::make_unique<Served<sim::TavoBslDevice>>(
        options, sim::ModelOptions{{"kind", kind}, {"running", "bootloader"}});
    // The baud is read from the simulated device's own map, so the host opens the port at the rate
    // this kind of bootloader listens on.
    uint32_t baud = device_->With([](sim::TavoBslDevice& d) { return d.core().map().bslBaud; });
    ASSERT_EQ(TSOpen(bsl_, device_->port(), baud), 1);
    bsl_.portOwned = true;
    ASSERT_EQ(BSLAttach(bsl_), 1);
    // Clearing after BSLAttach leaves the attach handshake out of Heard(), so each test sees only
    // the lines its own call sent.
    device_->With([](sim::TavoBslDevice& d) { d.core().ClearCommands(); });
  }

  std::vector<std::string> Heard() {
    return Bodies(device_->With([](sim::TavoBslDevice& d) { return d.core().Commands(); }));
  }

  uint8_t FlashAt(uint32_t address) {
    return device_->With([address](sim::TavoBslDevice& d) { return d.core().ReadByte(address); });
  }

  void SetImage(const std::string& text) {
    // The copy includes the terminating NUL, while imageLength counts only the visible characters.
    bsl_.imageText = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(bsl_.imageText.get(), text.c_str(), text.size() + 1);
    bsl_.imageLength = static_cast<uint32_t>(text.size());
  }

  CapturedLog log_;
  // Declared after log_, so the captured log exists before HostBSL is constructed with it.
  HostBSL bsl_{log_.get()};
  std::unique_ptr<Served<sim::TavoBslDevice>> device_;
};

// 1024 data characters: 256 words counting up, so every block is told apart.
std::string Words(uint32_t count, uint32_t first = 0) {
  // Each word is four uppercase hex digits masked to 16 bits, so Words(2, 0x180) is "01800181" and
  // counting wraps after FFFF.
  std::string text;
  char word[8];
  for (uint32_t i = 0; i < count; ++i) {
    std::snprintf(word, sizeof word, "%04X", (first + i) & 0xFFFF);
    text += word;
  }
  return text;
}

TEST_F(UploadTest, OneSectionGoesAsAnAddressAndFullBlocks) {
  struct Case {
    const char* kind;
    bool fiveDigit;
    const char* address;
  };
  // The same "@08000" header goes out as a four-digit address for kind 10 and a five-digit one for
  // kind 14.
  const Case cases[] = {{"10", false, "@8000"}, {"14", true, "@08000"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    Connect(c.kind);
    const std::string data = Words(256);
    SetImage("@08000" + data);
    EXPECT_GT(BSLSendFirmware(bsl_, c.fiveDigit), 0);
    // 1024 characters split into two 512-character blocks; 512 characters are 128 words, or 256
    // bytes, so the second block lands at 0x8100.
    EXPECT_EQ(Heard(), (std::vector<std::string>{c.address, "W" + data.substr(0, 512),
                                                 "W" + data.substr(512)}));
    // Word 0x0001 at 0x8002 is stored low byte first; the second block starts at 0x8100.
    EXPECT_EQ(FlashAt(0x8002), 0x01);
    EXPECT_EQ(FlashAt(0x8003), 0x00);
    // Word 128 is 0x0080, so its low byte at 0x8100 is 0x80; 0x81FF is the high byte of word
    // 0x00FF; 0x8200 lies past the data and stays erased.
    EXPECT_EQ(FlashAt(0x8100), 0x80);
    EXPECT_EQ(FlashAt(0x81FF), 0x00);
    EXPECT_EQ(FlashAt(0x8200), 0xFF);
    EXPECT_TRUE(log_.Contains("BSLSendAddress (08000) successful"));
    EXPECT_TRUE(log_.Contains("BSLSendFirmware successful"));
    TSClose(bsl_);
  }
}

TEST_F(UploadTest, AFailedBlockIsSentAgainAfterItsAddress) {
  // The answers to the address and the first block pass; the second block's answer arrives
  // damaged, as on a noisy line.
  sim::ServerOptions options;
  Connect("10", options);
  // Two answers pass untouched, the address and the first block, and then one is corrupted, so the
  // damage falls on the second block's answer.
  device_->server().SetFaults(sim::FaultPlan{.after = 2, .corrupt = 1});
  const std::string data = Words(256, 0x4000);
  SetImage("@08000" + data);
  EXPECT_GT(BSLSendFirmware(bsl_, false), 0);
  // After the damaged answer the host sends the block's own address, 0x8100, before sending the
  // block again.
  EXPECT_EQ(Heard(),
            (std::vector<std::string>{"@8000", "W" + data.substr(0, 512), "W" + data.substr(512),
                                      "@8100", "W" + data.substr(512)}));
  EXPECT_EQ(FlashAt(0x8100), 0x80);
  // Data counts up from 0x4000, so word 128 is 0x4080, stored as 0x80 then 0x40.
  EXPECT_EQ(FlashAt(0x8101), 0x40);
}

TEST_F(UploadTest, ABlockRefusedEveryTimeEndsTheUpload) {
  // The bootloader's own code cannot be written: every try of the first block is refused, each
  // one followed by its address, and the second block is never sent.
  Connect("10");
  bsl_.retryCount = 2;
  const std::string data = Words(256);
  SetImage("@0FA00" + data);
  EXPECT_EQ(BSLSendFirmware(bsl_, false), kBslRefused);
  const std::string first = "W" + data.substr(0, 512);
  // With retryCount 2 the block goes twice, and the address is sent once more after the last
  // refusal.
  EXPECT_EQ(Heard(), (std::vector<std::string>{"@FA00", first, "@FA00", first, "@FA00"}));
  // The refused block leaves the flash erased.
  EXPECT_EQ(FlashAt(0xFA00), 0xFF);
  EXPECT_TRUE(log_.Contains("BSLSendFirmware failed with error -1"));
}

TEST_F(UploadTest, SectionsEachStartWithTheirAddress) {
  Connect("14");
  // A short section, then one above 0xFFFF whose last block is partial.
  SetImage("@02100" + Words(8) + "@10000" + Words(130, 0x100));
  EXPECT_GT(BSLSendFirmware(bsl_, true), 0);
  // 130 words make 520 characters: one full block of 128 words, then a partial block holding words
  // 0x180 and 0x181.
  EXPECT_EQ(Heard(), (std::vector<std::string>{"@02100", "W" + Words(8), "@10000",
                                               "W" + Words(128, 0x100), "W" + Words(2, 0x180)}));
  EXPECT_EQ(FlashAt(0x10000), 0x00);
  EXPECT_EQ(FlashAt(0x10001), 0x01);
  // 0x10102 is byte 0x102 of the section, the low byte of word 0x81, whose value is 0x181.
  EXPECT_EQ(FlashAt(0x10102), 0x81);
}

TEST_F(UploadTest, ImagesThatCannotBeSent) {
  Connect("10");
  bsl_.imageText.reset();
  EXPECT_EQ(BSLSendFirmware(bsl_, false), kBslMissingArgument);
  // Without '@' the header is refused, and the empty Heard() prefix below shows nothing was sent.
  SetImage("8000" + Words(4));
  EXPECT_EQ(BSLSendFirmware(bsl_, false), kBslOutOfRange);
  SetImage("@08000" + Words(4) + "@0G000" + Words(4));  // a damaged second header
  EXPECT_EQ(BSLSendFirmware(bsl_, false), kBslOutOfRange);
  // Commands are not cleared between the three calls; only the damaged-header image got its first
  // section out before failing.
  EXPECT_EQ(Heard(), (std::vector<std::string>{"@8000", "W" + Words(4)}));
}

TEST_F(UploadTest, UploadReportsProgressAndCanBeCancelled) {
  Connect("10");
  // 6 header characters plus 2048 data characters.
  SetImage("@08000" + Words(512));  // 2054 characters
  std::vector<std::pair<uint32_t, int>> calls;
  bsl_.showProgress = true;
  bsl_.reportProgress = [&](uint32_t total, uint32_t done, int stage, char op) {
    EXPECT_EQ(op, 'W');
    EXPECT_EQ(total, 2054u);
    calls.emplace_back(done, stage);
    return true;
  };
  EXPECT_GT(BSLSendFirmware(bsl_, false), 0);
  // Stage 1 reports come at 0 and after every 512 data characters; the stage 2 report carries the
  // full 2054.
  EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, int>>{
                       {0, 1}, {512, 1}, {1024, 1}, {1536, 1}, {2048, 1}, {2054, 2}}));

  device_->With([](sim::TavoBslDevice& d) { d.core().ClearCommands(); });
  int left = 2;
  bsl_.reportProgress = [&](uint32_t, uint32_t, int stage, char) {
    // left drops 2 to 1 on the first report and 1 to 0 on the second, so the second stage 1 report
    // returns false and cancels.
    return stage == 2 || --left > 0;
  };
  EXPECT_EQ(BSLSendFirmware(bsl_, false), kBslCancelled);
  // The second report comes at character 512, before the first block is complete.
  EXPECT_EQ(Heard(), (std::vector<std::string>{"@8000"}));
  EXPECT_TRUE(log_.Contains("BSLSendFirmware failed with error -40"));
}

TEST_F(UploadTest, EraseInfoWalksTheSegments) {
  Connect("10");
  // Three 64-byte segments starting at 0x1000; the log names 0x10C0, the address just past the
  // last one.
  EXPECT_GT(BSLEraseINFO(bsl_, 0x1000, 3, 64, false), 0);
  EXPECT_EQ(Heard(), (std::vector<std::string>{"X1000", "X1040", "X1080"}));
  EXPECT_TRUE(log_.Contains("BSLEraseINFO successful: 3 segments @ 10C0"));
}

TEST_F(UploadTest, EraseFlashSegmentsSkipTheProtectedArea) {
  struct Case {
    const char* kind;
    uint32_t start;
    uint32_t end;
    bool fiveDigit;
    int expected;
    std::vector<std::string> heard;
  };
  // Segments are 0x200 apart; the first case skips 0xFA00 up to 0xFFFF, the third lies wholly in
  // that gap and sends nothing, and the fourth, with start equal to end, sends nothing yet logs
  // success.
  const Case cases[] = {
      {"14", 0xF800, 0x10400, true, 2, {"X0F800", "X10000", "X10200"}},
      {"10", 0xF600, 0xF9FF, false, 2, {"XF600", "XF800"}},
      {"10", 0xFA00, 0xFC00, false, kBslOutOfRange, {}},
      {"10", 0x8000, 0x8000, false, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    Connect(c.kind);
    EXPECT_EQ(BSLEraseFlash(bsl_, c.start, c.end, c.fiveDigit), c.expected);
    EXPECT_EQ(Heard(), c.heard);
    TSClose(bsl_);
  }
  // The fixture's log_ outlives the per-case reconnects, so lines from every case can be checked
  // here.
  EXPECT_TRUE(log_.Contains("BSLEraseFlash successful: segment 8000 to 8000"));
  EXPECT_TRUE(log_.Contains("BSLEraseFlash successful: segment F800 to 10400"));
}

TEST_F(UploadTest, EraseCancelledOnTheSecondReportStopsAfterTenSegments) {
  Connect("10");
  int calls = 0;
  bsl_.showProgress = true;
  bsl_.reportProgress = [&](uint32_t total, uint32_t done, int stage, char op) {
    EXPECT_EQ(op, 'X');
    // 0xF9FF - 0x8000 is 0x79FF, and 0x79FF / 0x200 is 60 with 0x1FF left over.
    EXPECT_EQ(total, 60u);  // whole segments in 0x8000..0xF9FF, the remainder dropped
    if (stage == 2) return true;
    // Reports come every ten segments, so done is 0 on the first call and 10 on the second.
    EXPECT_EQ(done, calls * 10u);
    return ++calls < 2;
  };
  EXPECT_EQ(BSLEraseFlash(bsl_, 0x8000, 0xF9FF, false), kBslCancelled);
  EXPECT_EQ(Heard().size(), 10u);
  // The tenth segment starts at 0x8000 + 9 * 0x200 = 0x9200.
  EXPECT_EQ(Heard().back(), "X9200");
  EXPECT_TRUE(log_.Contains("BSLEraseFlash failed with error -40"));
}

TEST_F(UploadTest, RefusedEraseIsTriedRetryCountTimes) {
  Connect("10");
  bsl_.retryCount = 2;
  // 0x0800 is neither INFO nor main flash: the bootloader refuses it.
  EXPECT_EQ(BSLEraseFlash(bsl_, 0x0800, 0x0A00, false), kBslRefused);
  // With retryCount 2 the refused erase is sent twice.
  EXPECT_EQ(Heard(), (std::vector<std::string>{"X0800", "X0800"}));
  EXPECT_TRUE(log_.Contains("BSLEraseFlash failed with error -1"));
}

TEST_F(UploadTest, VectorsRestartTheDevice) {
  Connect("10");
  for (size_t i = 0; i < kBslVectorCount; ++i) bsl_.vectors[i] = 0x8000 + static_cast<uint32_t>(i);
  EXPECT_EQ(BSLSendVectors(bsl_), 1);
  // Each vector goes as four hex digits in order, so 0x8000 and 0x8001 come first.
  EXPECT_EQ(Heard().front().substr(0, 9), "V80008001");
  // 0xFFFE holds 0x800F, which is 0x8000 + 15, low byte first.
  EXPECT_EQ(FlashAt(0xFFFE), 0x0F);
  EXPECT_EQ(FlashAt(0xFFFF), 0x80);
  // The vector command restarts the simulated device exactly once.
  EXPECT_EQ(device_->With([](sim::TavoBslDevice& d) { return d.core().Restarts(); }), 1u);
  EXPECT_TRUE(log_.Contains("BSLSendVectors successful"));
  EXPECT_FALSE(log_.Contains("didn't hear ACK"));
}

TEST_F(UploadTest, UnacknowledgedVectorsStillCountAsDone) {
  Connect("10");
  device_->server().SetFaults(sim::FaultPlan{.silent = true});
  bsl_.retryCount = 2;
  // The device stays silent, so the call returns 0, and the log notes both the missing ACK and
  // success.
  EXPECT_EQ(BSLSendVectors(bsl_), 0);
  EXPECT_TRUE(log_.Contains("TavoBSL: BSLSendVectors with digital sensor didn't hear ACK"));
  EXPECT_TRUE(log_.Contains("TavoBSL: BSLSendVectors successful"));
}

}  // namespace
