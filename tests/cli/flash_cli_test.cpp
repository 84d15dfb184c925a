// tavobsl flash as a user runs it: against the tavosim program, checking the exit status, what
// it prints, and what the simulator's state file holds after it stopped.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "support/test_support.h"

namespace {

using tavotest::BuiltProgram;
using tavotest::ByteMap;
using tavotest::ParseTiTxt;
using tavotest::RunCommand;
using tavotest::TavosimProcess;
using tavotest::TempDir;

// Wraps a path in single quotes so the shell that RunCommand starts keeps a name with spaces, such
// as "PX 1.20.txt", as one argument.
std::string Quoted(const std::string& text) {
  return "'" + text + "'";
}

// The flash the simulator saved, and whether the application was running.
ByteMap SavedFlash(const std::string& statePath, bool* application) {
  std::string state = tavotest::ReadFile(statePath);
  *application = state.find("running application\n") != std::string::npos;
  // The flash section is everything after the "flash\n" marker; without the marker the result is
  // an empty map, so a device with no saved flash compares equal to any other empty result.
  size_t flash = state.find("flash\n");
  // The 6 skips the six characters of "flash\n" itself, so ParseTiTxt starts at the first line of
  // the section.
  return flash == std::string::npos ? ByteMap{} : ParseTiTxt(state.substr(flash + 6));
}

// Every byte of the image is in the flash, and the flash holds nothing else in the ranges the
// image covers.
void ExpectHolds(const ByteMap& flash, const ByteMap& image) {
  // Every differing byte is counted, but only the first five get their own failure line, so a
  // wholly wrong image does not flood the output; the final check reports the total.
  int mismatches = 0;
  for (const auto& [address, value] : image) {
    uint8_t stored = tavotest::ByteAt(flash, address);
    // The && short-circuits, so the counter only grows for a byte that differs.
    if (stored != value && ++mismatches <= 5) {
      ADD_FAILURE() << std::hex << "at 0x" << address << ": 0x" << int{stored} << " instead of 0x"
                    << int{value};
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// No --firmware is given, so flash uses its built-in image: a kind 10 device at 3.00 must end up
// running 7QA 4.00.
TEST(FlashCliTest, BuiltInImageIntoTheSimulator) {
  // The inner block below destroys the simulator before its state file is read, so the file holds
  // what it saved on stopping.
  TempDir dir;
  const std::string state = dir.File("sensor.state");
  std::string out;
  {
    TavosimProcess sim(
        {"--device", "tavobsl", "--kind", "10", "--version", "3.00", "--state", state});
    ASSERT_FALSE(sim.port().empty());
    // 2>&1 puts the progress and error text that flash writes to stderr into `out` as well.
    int status = RunCommand(BuiltProgram("tavobsl") + " flash --port " + Quoted(sim.port()) +
                                " --log " + Quoted(dir.File("log.txt")) + " 2>&1",
                            &out);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(sim.Stop(), 0);
  }
  // Not a terminal: plain progress lines with the bytes done.
  EXPECT_NE(out.find("erase 100% (30.0 KiB of 30.0 KiB"), std::string::npos) << out;
  EXPECT_NE(out.find("upload 50% ("), std::string::npos) << out;
  EXPECT_NE(out.find("upload 100% (31.0 KiB of 31.0 KiB"), std::string::npos) << out;
  // With no carriage return the progress is printed as separate lines, not redrawn in place.
  EXPECT_EQ(out.find('\r'), std::string::npos);
  // Asked before and after: the device was the image's kind, and restarted as the image.
  EXPECT_NE(out.find("device: 7QA 3.00, kind 10"), std::string::npos) << out;
  EXPECT_NE(out.find("the device restarted as 7QA 4.00"), std::string::npos) << out;
  EXPECT_NE(out.find("flashed 7QA/7QB 4.00"), std::string::npos) << out;

  bool application = false;
  ByteMap flash = SavedFlash(state, &application);
  EXPECT_TRUE(application);
  // The built-in image is expected to match the repository's 7QA/7QB 4.00 firmware file byte for
  // byte.
  ExpectHolds(flash, ParseTiTxt(tavotest::ReadFile(std::string(TAVO_SOURCE_DIR) +
                                                   "/firmware/7QA_7QB 4.00.txt")));
  // The --log file must record that the vectors were sent.
  EXPECT_NE(tavotest::ReadFile(dir.File("log.txt")).find("BSLSendVectors successful"),
            std::string::npos);
}

// The image comes from mkfirmware for kind 14, and --kind names that kind by its lowercase code
// word "px" instead of its number.
TEST(FlashCliTest, FileForAFiveDigitKindNamedByItsCodeWord) {
  TempDir dir;
  const std::string image = dir.File("PX 1.20.txt");
  ASSERT_EQ(
      RunCommand(BuiltProgram("mkfirmware") + " --kind 14 --version 1.20 --out " + Quoted(image)),
      0);
  const std::string state = dir.File("probex.state");
  std::string out;
  {
    TavosimProcess sim(
        {"--device", "tavobsl", "--kind", "14", "--version", "1.00", "--state", state});
    ASSERT_FALSE(sim.port().empty());
    int status = RunCommand(BuiltProgram("tavobsl") + " flash --port " + Quoted(sim.port()) +
                                " --firmware " + Quoted(image) + " --kind px 2>&1",
                            &out);
    EXPECT_EQ(status, 0) << out;
    // The application now answers with the new version.
    std::string version;
    // The version is asked while the simulator still runs; the command's status is not checked,
    // only what it printed.
    RunCommand(BuiltProgram("serialping") + " " + Quoted(sim.port()) + " 'get -ver'", &version);
    EXPECT_NE(version.find("PX 1.20"), std::string::npos) << version;
    EXPECT_EQ(sim.Stop(), 0);
  }
  bool application = false;
  ByteMap flash = SavedFlash(state, &application);
  EXPECT_TRUE(application);
  ByteMap expected = ParseTiTxt(tavotest::ReadFile(image));
  // An address of 0x10000 means the image has bytes past 16-bit addresses, so the check covers the
  // upper flash too.
  EXPECT_GT(expected.count(0x10000), 0u);  // the image reaches above 0xFFFF
  ExpectHolds(flash, expected);
}

// Each case starts its own simulator with no state file, so only the exit status and message are
// checked; the last check needs no simulator at all.
TEST(FlashCliTest, FailuresGiveTheCodeAndAReason) {
  struct Case {
    std::vector<std::string> simArgs;
    std::string flashArgs;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {{"--kind", "10", "--version", "3.00", "--boot-answer", "missing"},
       "",
       13,
       "tavobsl: flash: connect failed (-112): no TavoBSL bootloader answered"},
      {{"--kind", "10", "--version", "3.00"},
       " --kind NOSUCH",
       2,
       "flash: unknown kind \"NOSUCH\""},
      {{"--kind", "10", "--version", "3.00"},
       " --firmware /nonexistent/fw.txt",
       11,
       "flash: loading the firmware file failed (-2)"},
  };
  for (const auto& c : cases) {
    // Failures inside the loop are labelled with the case's expected message.
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = {"--device", "tavobsl"};
    args.insert(args.end(), c.simArgs.begin(), c.simArgs.end());
    TavosimProcess sim(args);
    ASSERT_FALSE(sim.port().empty());
    std::string out;
    int status = RunCommand(
        BuiltProgram("tavobsl") + " flash --port " + Quoted(sim.port()) + c.flashArgs + " 2>&1",
        &out);
    EXPECT_EQ(status, c.status) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
  }
  std::string out;
  // The port path does not exist, so flash fails with status 3 before any device is reached.
  EXPECT_EQ(RunCommand(BuiltProgram("tavobsl") + " flash --port /nonexistent/tty 2>&1", &out), 3);
  EXPECT_NE(out.find("identifying the device failed (-2): the port does not exist"),
            std::string::npos)
      << out;
}

// An image file of `kind` and `version` made by the generator, saved under `name`.
std::string MakeImage(const TempDir& dir, const std::string& name, const std::string& kind,
                      const std::string& version) {
  // EXPECT, not ASSERT, because ASSERT_* can only be used in a function returning void; on a
  // failed run the path is still returned.
  const std::string path = dir.File(name);
  EXPECT_EQ(RunCommand(BuiltProgram("mkfirmware") + " --kind " + kind + " --version " + version +
                       " --out " + Quoted(path)),
            0);
  return path;
}

// One run that flash must refuse: the case's label for failures, the simulator's and flash's extra
// arguments, the exit status and a substring of the message.
struct Refusal {
  std::string name;
  std::vector<std::string> simArgs;  // after --device tavobsl --state FILE
  std::string flashArgs;             // after flash --port PORT
  int status;
  std::string message;
};

// Runs flash against a simulator started with `simArgs` and its state in a file; returns the
// exit status and fills `out` and `flash` (what the simulator saved on stop).
int FlashAgainst(const TempDir& dir, const std::vector<std::string>& simArgs,
                 const std::string& flashArgs, std::string* out, ByteMap* flash,
                 bool* application) {
  const std::string state = dir.File("device.state");
  // The same directory serves every call, so the state file a previous call left is removed before
  // the simulator is started on it.
  std::remove(state.c_str());
  std::vector<std::string> args = {"--device", "tavobsl", "--state", state};
  args.insert(args.end(), simArgs.begin(), simArgs.end());
  int status = -1;
  {
    TavosimProcess sim(args);
    EXPECT_FALSE(sim.port().empty());
    // ASSERT cannot be used in a function returning int; -1 matches none of the expected statuses,
    // so the caller's status check fails too.
    if (sim.port().empty()) return -1;
    status = RunCommand(
        BuiltProgram("tavobsl") + " flash --port " + Quoted(sim.port()) + flashArgs + " 2>&1", out);
    EXPECT_EQ(sim.Stop(), 0);
  }
  *flash = SavedFlash(state, application);
  return status;
}

TEST(FlashCliTest, RefusesImagesThatAreNotForTheDeviceAndErasesNothing) {
  TempDir dir;
  const std::string rx70 = MakeImage(dir, "Rx70 2.05.txt", "RX70", "2.05");
  const std::string unnamed = dir.File("firmware.txt");
  // A copy of the Rx70 image whose file name names no kind.
  ASSERT_EQ(RunCommand("cp " + Quoted(rx70) + " " + Quoted(unnamed)), 0);
  // Named for the digital sensor, with data where its flash is not.
  const std::string outside = dir.File("7QA 5.00.txt");
  // One 4-byte section at 0x1100, then a section at 0xFFE0 that the loop fills with 16 pairs, 32
  // bytes up to 0xFFFF, and "q" ends the file; the message below names the 0x1100 section.
  std::string text = "@1100\n01 02 03 04\n@FFE0\n";
  for (int i = 0; i < 16; ++i) text += "00 11 ";
  tavotest::WriteFile(outside, text + "\nq\n");
  const Refusal cases[] = {
      {"built-in image into an Rx70",
       {"--kind", "3", "--version", "1.90"},
       "",
       9,
       "flash: identifying the device failed (-120): the device is kind 3 (Rx70), the image is "
       "for kind 10"},
      {"built-in image into an Rx70, forced",
       {"--kind", "3", "--version", "1.90"},
       " --force",
       9,
       "give --firmware with an image for this device"},
      {"Rx70 image into a Probex",
       {"--kind", "14", "--version", "1.00"},
       " --firmware " + Quoted(rx70),
       9,
       "the device is kind 14 (Probex), the image is for kind 3 (Rx70) (--force writes it "
       "anyway)"},
      {"a file whose name names no kind",
       {"--kind", "3", "--version", "1.90"},
       " --firmware " + Quoted(unnamed),
       2,
       "the file's name names no device kind: give --kind"},
      {"--kind disagreeing with the file's name",
       {"--kind", "3", "--version", "1.90"},
       " --firmware " + Quoted(rx70) + " --kind 10",
       9,
       "the image is for kind 3 (Rx70), but --kind names kind 10"},
      {"an image outside the kind's flash",
       {"--kind", "10", "--version", "3.00"},
       " --firmware " + Quoted(outside),
       12,
       "the image's section at 0x1100 (4 bytes) lies outside the flash and INFO memory of kind "
       "10"},
      {"a device in its bootloader, no --kind",
       {"--kind", "10", "--version", "3.00", "--running", "bootloader"},
       "",
       13,
       "the device is in its bootloader, so its kind cannot be asked: give --kind 10"},
      {"a device in its bootloader, --kind of another image",
       {"--kind", "10", "--version", "3.00", "--running", "bootloader"},
       " --kind 3",
       9,
       "the image is for kind 10 (Digital Sensor), but --kind names kind 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    ByteMap before;
    bool running = false;
    // The flash as the simulator saves it without any flash run, to compare with.
    {
      std::string unused;
      TempDir fresh;
      std::vector<std::string> args = {"--device", "tavobsl", "--state", fresh.File("s")};
      args.insert(args.end(), c.simArgs.begin(), c.simArgs.end());
      TavosimProcess sim(args);
      ASSERT_FALSE(sim.port().empty());
      EXPECT_EQ(sim.Stop(), 0);
      before = SavedFlash(fresh.File("s"), &running);
    }
    ByteMap after;
    bool application = false;
    EXPECT_EQ(FlashAgainst(dir, c.simArgs, c.flashArgs, &out, &after, &application), c.status)
        << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    // The whole saved flash map must be equal, so no byte was erased or written by the refused
    // run.
    EXPECT_TRUE(after == before) << "the device's flash changed";
    // The device stays in whatever it ran before; for the bootloader cases both flags are false.
    EXPECT_EQ(application, running);
  }
}

// The simulator is given no --version and runs its bootloader, so only --kind 10 tells flash which
// image fits.
TEST(FlashCliTest, ADeviceInItsBootloaderIsFlashedWhenKindNamesTheImage) {
  TempDir dir;
  std::string out;
  ByteMap flash;
  bool application = false;
  EXPECT_EQ(FlashAgainst(dir, {"--kind", "10", "--running", "bootloader"}, " --kind 10", &out,
                         &flash, &application),
            0)
      << out;
  EXPECT_NE(out.find("going by --kind 10"), std::string::npos) << out;
  EXPECT_NE(out.find("the device restarted as 7QA 4.00"), std::string::npos) << out;
  EXPECT_TRUE(application);
}

TEST(FlashCliTest, SuccessOnlyWhenTheRestartedDeviceIsTheImage) {
  TempDir dir;
  // Named 1.30, but the image inside is 1.20.
  const std::string misnamed = MakeImage(dir, "PX 1.30.txt", "PX", "1.20");
  // An image whose identity check fails once it is in flash: one data byte changed.
  const std::string damaged = MakeImage(dir, "7QA 4.10.txt", "10", "4.10");
  std::string text = tavotest::ReadFile(damaged);
  // The offset of the first data byte after the "@8000" address line: the position just after that
  // line's newline.
  const size_t data = text.find('\n', text.find("@8000")) + 1;
  // The first byte's two hex digits become "01" if they were "00", otherwise "00", so the byte
  // always changes.
  text.replace(data, 2, text.compare(data, 2, "00") == 0 ? "01" : "00");
  tavotest::WriteFile(damaged, text);
  const struct {
    const char* name;
    std::vector<std::string> simArgs;
    std::string flashArgs;
    int status;
    std::string message;
  } cases[] = {
      {"the version the name gives is not the one that runs",
       {"--kind", "14", "--version", "1.00"},
       " --firmware " + Quoted(misnamed),
       9,
       "flash: checking the restarted device failed (-120): the restarted device answers \"PX "
       "1.20\", not version 1.30"},
      {"the image does not start",
       {"--kind", "10", "--version", "3.00"},
       " --firmware " + Quoted(damaged),
       13,
       "the device is in its bootloader: the new image did not start; run flash again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    ByteMap flash;
    bool application = false;
    EXPECT_EQ(FlashAgainst(dir, c.simArgs, c.flashArgs, &out, &flash, &application), c.status)
        << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    // Neither case may print the success line.
    EXPECT_EQ(out.find("flashed"), std::string::npos) << out;
  }
}

TEST(FlashCliTest, AFailedUploadNeverShowsAllDone) {
  TempDir dir;
  std::string out;
  ByteMap flash;
  // It starts true so that the false check below shows the saved state really reports no running
  // application.
  bool application = true;
  // The device resets in the middle of the upload.
  const int status =
      FlashAgainst(dir, {"--kind", "10", "--version", "3.00", "--reset-after-writes", "40"}, "",
                   &out, &flash, &application);
  EXPECT_NE(status, 0) << out;
  EXPECT_NE(out.find("flash: uploading failed"), std::string::npos) << out;
  EXPECT_NE(out.find("run flash again with --kind 10"), std::string::npos) << out;
  // The progress must stop short of 100% once the upload fails.
  EXPECT_EQ(out.find("upload 100%"), std::string::npos) << out;
  EXPECT_NE(out.find(" stopped\n"), std::string::npos) << out;
  EXPECT_FALSE(application);
}

TEST(FlashCliTest, CtrlCCancelsTheUpload) {
  // Paced at 9600 baud the upload takes more than a minute, so the interrupt lands in it.
  TavosimProcess sim({"--device", "tavobsl", "--kind", "10", "--version", "3.00", "--pace"});
  ASSERT_FALSE(sim.port().empty());
  TempDir dir;
  const std::string output = dir.File("out.txt");
  const std::string script = dir.File("cancel.sh");
  // The script starts flash in the background, polls its output every 0.1 s for at most 600 rounds
  // (60 s) until "upload" appears, sends SIGINT, waits, and echoes the exit status.
  tavotest::WriteFile(script, BuiltProgram("tavobsl") + " flash --port " + Quoted(sim.port()) +
                                  " >" + Quoted(output) + " 2>&1 &\n" +
                                  "pid=$!\n"
                                  "for i in $(seq 600); do grep -q upload " +
                                  Quoted(output) +
                                  " && break; sleep 0.1; done\n"
                                  "kill -INT $pid\n"
                                  "wait $pid\n"
                                  "echo $?\n");
  std::string status;
  // The status comes from what the script echoes, not from RunCommand's return value.
  RunCommand("bash " + Quoted(script), &status);
  std::string out = tavotest::ReadFile(output);
  // 130 is 128 + 2, the shell's status for a process ended by SIGINT, signal 2.
  EXPECT_EQ(status, "130\n") << out;
  EXPECT_NE(out.find("flash: uploading failed (-40): cancelled by the user"), std::string::npos)
      << out;
}

}  // namespace
