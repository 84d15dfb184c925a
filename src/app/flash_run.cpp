/*
 * Runs one guarded flash through a private Run object that owns a HostBSL engine and the
 * FlashResult it returns. Go calls LoadImage, ChooseKind, CheckMap, CheckDevice, Program and
 * Verify in that order; each returns false after Fail has filled result_, so the first failure
 * ends the run. The image's kind and the user's --kind settle kind_, and info_, filled for kind_,
 * then supplies the memory map, bootloader baud and restart time for every later step. AskDevice
 * opens and closes a console link before and after the bootloader session, so the port is free
 * each time. Progress from the engine reaches the view as bytes through a callback installed in
 * Program.
 */
#include "app/flash_run.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "bsl/bsl.h"
#include "bsl/image.h"
#include "console/device_link.h"
#include "log/log.h"
#include "session/instrument_types.h"

namespace app {
namespace {

// Erase progress arrives as segments; each counts as 512 bytes, so 120 segments show as 61440
// bytes.
constexpr uint32_t kEraseSegmentBytes = 512;
// Verify first waits the kind's startupTime, then keeps asking for up to this long.
constexpr uint32_t kRestartGraceMs = 20000;  // beyond the kind's start-up time
constexpr uint32_t kRestartRetryMs = 500;    // between questions to a silent restarted device
// WaitPumping never sleeps more than this at once, so a stop request is seen within about 100 ms.
constexpr uint32_t kWaitSliceMs = 100;       // stop requests are looked at this often

// Who answered "get -ver" on the console.
struct DeviceAnswer {
  // Stays 0 and kind -1 when nothing was asked; a connect failure leaves its negative code here
  // with kind -1.
  int code = 0;  // 1, or the console's code (-80/-81: the bootloader answered)
  int kind = -1;
  uint32_t version = 0;
  std::string text;  // the version line ("PX 1.20")
};

// Connects to the console by cable at 9600 baud (which asks "get -ver"), reads who is there and
// disconnects again, so the port is free for the bootloader session.
DeviceAnswer AskDevice(const std::string& port, LogChannel* log) {
  DeviceAnswer answer;
  auto link = DeviceLinkCreate(log);
  // A link that could not be created gives its negative status as the answer, without touching the
  // port.
  if (link->status < 0) {
    answer.code = link->status;
    return answer;
  }
  ConnectRequest request;
  // The whole name must be copied; any other count is refused as an invalid argument rather than
  // connecting to a shortened name.
  if (CopyText(request.portName, port.c_str()) != port.size()) {
    answer.code = kLinkInvalidArgument;
    return answer;
  }
  request.linkType = kLinkCable;
  request.baudCode = kBaudCode9600;
  answer.code = ConnectDevice(*link, &request);
  // Port errors and the bootloader codes (-80/-81) return here with no kind.
  if (answer.code < 0) return answer;
  const SettingsSnapshot& s = link->snapshot;
  answer.version = static_cast<uint32_t>(s.version);
  // Newer firmware names its kind by the first word of the version line: "PX 1.20" gives "PX".
  // With no space, find gives npos and the whole text is looked up.
  if (s.newFirmware != 0) {
    answer.text = s.versionText.data();
    const std::string word = answer.text.substr(0, answer.text.find(' '));
    answer.kind = BSLKindFromWord(word.c_str());
  } else if (s.typeCode == kConsoleTypeRx7) {
    // The old console has no code word: it is always the first logger.
    answer.kind = kTypeRx7;
    answer.text = "Rx7 (old console)";
  }
  DisconnectDevice(*link, false);
  return answer;
}

std::string KindName(int kind) {
  return "kind " + std::to_string(kind) + " (" + InstrumentTypeName(kind) + ")";
}

// Hundredths as major.minor: 120 gives "1.20", 400 gives "4.00", 5 gives "0.05".
std::string VersionText(uint32_t version) {
  char text[32];
  std::snprintf(text, sizeof text, "%u.%02u", version / 100, version % 100);
  return text;
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

// Waits `ms`, in slices, unless the user asks to stop. False when stopped.
bool WaitUnlessStopped(FlashView& view, uint32_t ms) {
  const uint32_t start = MsClock();
  // Unsigned differences stay correct when the millisecond clock wraps. A zero wait skips the
  // loop.
  while (MsClock() - start < ms) {
    if (view.StopRequested()) return false;
    // Slices are at most kWaitSliceMs: a 250 ms wait sleeps 100, 100, then 50.
    const uint32_t left = ms - (MsClock() - start);
    WaitPumping(left < kWaitSliceMs ? left : kWaitSliceMs);
  }
  // Checked once more so a stop asked during the last slice still counts.
  return !view.StopRequested();
}

// Holds the request and view by reference, so both must outlive Go; each run builds its own
// HostBSL.
class Run {
 public:
  Run(const FlashRequest& request, FlashView& view, LogChannel* log)
      : request_(request), view_(view), log_(log), bsl_(log) {}

  FlashResult Go() {
    // The engine could not be built (damaged built-in image or no memory), so the run ends at
    // kStart before anything is read or opened.
    if (bsl_.constructError != 0) {
      Fail(FlashStep::kStart, bsl_.constructError);
      return result_;
    }
    // Short-circuit order: nothing is erased unless the image loaded, a kind was settled, the
    // image fits that kind's map and the device agrees.
    if (!LoadImage() || !ChooseKind() || !CheckMap() || !CheckDevice()) return result_;
    // Timed from here, so seconds covers connect through the verified restart; integer division
    // drops the rest (1999 ms gives 1).
    const uint32_t start = MsClock();
    if (!Program()) return result_;
    if (!Verify()) return result_;
    result_.code = 1;
    result_.step = FlashStep::kDone;
    result_.seconds = (MsClock() - start) / 1000;
    return result_;
  }

 private:
  // Returns false so steps can end with return Fail(...); an empty reason falls back to the code's
  // standard text.
  bool Fail(FlashStep step, int code, const std::string& reason = std::string()) {
    result_.code = code;
    result_.step = step;
    result_.reason = reason.empty() ? FlashCodeText(code) : reason;
    return false;
  }

  bool LoadImage() {
    // The built-in image's own kind, replaced below when a file is loaded.
    imageKind_ = bsl_.firmwareTarget;
    if (!request_.firmware.empty()) {
      const int loaded = BSLLoadTIFile(bsl_, request_.firmware.c_str());
      if (loaded < 0) {
        std::string reason = FlashCodeText(loaded);
        if (loaded == kBslInvalidFile) {
          reason = "not a TI-TXT firmware image with data to upload";
        } else if (loaded == -EISDIR) {
          reason = "a directory, not a firmware file";
        } else if (loaded == -ESPIPE) {
          reason = "not a regular file (a FIFO, socket or device)";
        } else if (loaded < 0 && loaded != kBslNoMemory) {
          reason = std::strerror(-loaded);
        }
        return Fail(FlashStep::kLoad, loaded, reason);
      }
      // May be -1 when the file's name names no kind; ChooseKind then needs --kind.
      imageKind_ = BSLKindFromFileName(request_.firmware.c_str());
    }
    // The built-in image and a file whose name gives a version both say what must come back.
    expectedVersion_ = static_cast<uint32_t>(bsl_.firmwareVersion > 0 ? bsl_.firmwareVersion : 0);
    result_.label = bsl_.firmwareLabel.data();
    return true;
  }

  bool ChooseKind() {
    if (request_.kind >= 0) {
      // An unknown image kind (-1) accepts any --kind; a known one must match unless --force.
      if (imageKind_ >= 0 && imageKind_ != request_.kind && !request_.force) {
        return Fail(FlashStep::kKind, kFlashWrongDevice,
                    "the image is for " + KindName(imageKind_) + ", but --kind names " +
                        KindName(request_.kind) + " (--force writes it anyway)");
      }
      kind_ = request_.kind;
    } else if (imageKind_ < 0) {
      return Fail(FlashStep::kKind, kFlashNeedsKind,
                  "the file's name names no device kind: give --kind (a number 0-21 or a code "
                  "word such as PX)");
    } else {
      kind_ = imageKind_;
    }
    // From here on info_ describes kind_'s flash and INFO ranges, baud and start-up time.
    FillInstrumentInfo(kind_, 999, &info_);
    std::string note = "image " + result_.label;
    if (expectedVersion_ > 0) note += " (version " + VersionText(expectedVersion_) + ")";
    view_.Note(note + " for " + KindName(kind_));
    return true;
  }

  bool CheckMap() {
    ImageSection outside{};
    const int fits =
        BSLCheckImageMap(bsl_, info_.flashStart, info_.flashEnd, info_.extendedMemory != 0,
                         info_.infoStart, info_.infoSegments, info_.infoSegmentSize, &outside);
    if (fits == 1) return true;
    // Any failure other than a section out of range passes its own code through.
    if (fits != kBslOutOfRange) return Fail(FlashStep::kMap, fits);
    // Two text characters per byte, rounded up: 7 characters give 4 bytes.
    const uint32_t bytes = (outside.characters + 1) / 2;
    return Fail(FlashStep::kMap, kFlashImageOutside,
                "the image's section at " + Hex(outside.start) + " (" + std::to_string(bytes) +
                    " bytes) lies outside the flash and INFO memory of " + KindName(kind_) +
                    " (flash " + Hex(info_.flashStart) + "-" + Hex(info_.flashEnd) +
                    "); nothing "
                    "was erased");
  }

  bool CheckDevice() {
    view_.Note("asking the device on " + request_.port + " who it is");
    const DeviceAnswer device = AskDevice(request_.port, log_);
    // Faults of the port itself end the run; neither --kind nor --force gets past them.
    if (device.code == kPortNotFound || device.code == kPortInUse || device.code == kPortDenied) {
      return Fail(FlashStep::kIdentify, device.code);
    }
    if (device.code < 0 || device.kind < 0) {
      // Nobody to ask: a device already in its bootloader, or one that does not say its kind.
      // Only the user can vouch for the kind then.
      std::string why = device.code == kLinkBslConnected || device.code == kLinkBslWaiting
                            ? "the device is in its bootloader, so its kind cannot be asked"
                        : device.code < 0
                            ? "the device did not answer \"get -ver\" (" +
                                  std::to_string(device.code) + ": " + FlashCodeText(device.code) +
                                  ")"
                            : "the device answered \"" + device.text + "\", which names no kind";
      if (request_.force) {
        view_.Note("warning: " + why + "; writing anyway (--force)");
        return true;
      }
      // Order of decisions: --force first, then a --kind that agrees with the image (or an image
      // of unknown kind); otherwise the run stops.
      if (request_.kind >= 0 && (imageKind_ < 0 || request_.kind == imageKind_)) {
        view_.Note(why + "; going by --kind " + std::to_string(request_.kind));
        return true;
      }
      // Keeps the console's own code when there is one, else reports a wrong device.
      const int code = device.code < 0 ? device.code : kFlashWrongDevice;
      return Fail(FlashStep::kIdentify, code,
                  why + ": give --kind " +
                      (imageKind_ >= 0 ? std::to_string(imageKind_) + " (the image's kind)"
                                       : std::string("matching the image")) +
                      " or --force");
    }
    view_.Note("device: " + device.text + ", " + KindName(device.kind));
    if (device.kind == kind_) return true;
    std::string reason =
        "the device is " + KindName(device.kind) + ", the image is for " + KindName(kind_);
    // With the built-in image even --force cannot write to another kind.
    if (request_.firmware.empty()) {
      // The built-in image is for its own kind only, whatever the user says.
      return Fail(FlashStep::kIdentify, kFlashWrongDevice,
                  reason + ": give --firmware with an image for this device");
    }
    if (!request_.force) {
      return Fail(FlashStep::kIdentify, kFlashWrongDevice, reason + " (--force writes it anyway)");
    }
    view_.Note("warning: " + reason + "; writing anyway (--force)");
    return true;
  }

  // Hands the engine's progress to the view in bytes; the closing report of each step comes
  // from here, after the step, with the bytes really done.
  void WatchProgress() {
    // For erase, total and done count segments; for other ops they are halved into bytes (70656
    // gives 35328). Returning false stops the engine's step.
    bsl_.reportProgress = [this](uint32_t total, uint32_t done, int stage, char op) {
      const uint64_t unit = op == 'X' ? kEraseSegmentBytes : 1;
      const uint64_t bytesTotal = op == 'X' ? total * unit : total / 2;
      progressTotal_ = bytesTotal;
      // Stage 2 only polls for a stop; done is not updated from it.
      if (stage == 2) return !view_.StopRequested();
      progressDone_ = op == 'X' ? done * unit : done / 2;
      return view_.Progress(op, bytesTotal, progressDone_, false) && !view_.StopRequested();
    };
  }

  void EndProgress(char op, bool ok) {
    // On success the closing report shows the full total; on failure the last bytes really done.
    // Both counters then reset for the next step.
    view_.Progress(op, progressTotal_, ok ? progressTotal_ : progressDone_, true);
    progressTotal_ = progressDone_ = 0;
  }

  bool Program() {
    WatchProgress();
    view_.Note("connecting on " + request_.port);
    // Gives the bootloader's version, or a negative code before anything is erased.
    const int version =
        BSLConnect(bsl_, request_.port.c_str(), info_.bslBaud, true, request_.retries);
    if (version < 0) return Fail(FlashStep::kConnect, version);
    view_.Note("TavoBSL version " + std::to_string(version));
    const bool five = info_.extendedMemory != 0;
    struct Step {
      FlashStep step;
      char op;  // the progress letter, 0 for none
      std::function<int()> run;
    };
    const Step steps[] = {
        {FlashStep::kEraseInfo, 0,
         [&] {
           return BSLEraseINFO(bsl_, info_.infoStart, info_.infoSegments, info_.infoSegmentSize,
                               five);
         }},
        {FlashStep::kEraseFlash, 'X',
         [&] { return BSLEraseFlash(bsl_, info_.flashStart, info_.flashEnd, five); }},
        {FlashStep::kUpload, 'W', [&] { return BSLSendFirmware(bsl_, five); }},
        {FlashStep::kVectors, 0, [&] { return BSLSendVectors(bsl_); }},
    };
    for (const Step& step : steps) {
      // A stop is checked before each step and turns into kBslCancelled without running it.
      const int rc = view_.StopRequested() ? kBslCancelled : step.run();
      // Only the flash erase and upload carry a progress letter and so a closing report.
      if (step.op != 0) EndProgress(step.op, rc >= 0);
      if (rc < 0) {
        BSLDisconnect(bsl_);
        std::string reason = FlashCodeText(rc);
        // A failed vector write gets no rerun advice; any earlier step has left memory half
        // changed.
        if (step.step != FlashStep::kVectors) {
          reason += "; the device is partly erased or written: " + RerunAdvice();
        }
        return Fail(step.step, rc, reason);
      }
    }
    BSLDisconnect(bsl_);
    return true;
  }

  // A device left in its bootloader cannot say what it is, so the rerun must name the kind.
  std::string RerunAdvice() const { return "run flash again with --kind " + std::to_string(kind_); }

  bool Verify() {
    view_.Note("waiting for the device to restart");
    // The kind's own start-up time is waited in full before the first question.
    if (!WaitUnlessStopped(view_, info_.startupTime)) {
      return Fail(FlashStep::kVerify, kBslCancelled,
                  "cancelled while the device restarted; it was written completely");
    }
    const uint32_t start = MsClock();
    DeviceAnswer device;
    for (;;) {
      device = AskDevice(request_.port, log_);
      // An answer, the bootloader, or a missing or denied port ends the polling; other failures
      // are asked again every 500 ms until the grace time runs out.
      const bool settled = device.code > 0 || device.code == kLinkBslConnected ||
                           device.code == kLinkBslWaiting || device.code == kPortNotFound ||
                           device.code == kPortDenied;
      if (settled || MsClock() - start > kRestartGraceMs) break;
      if (!WaitUnlessStopped(view_, kRestartRetryMs)) {
        return Fail(FlashStep::kVerify, kBslCancelled,
                    "cancelled while the device restarted; it was written completely");
      }
    }
    if (device.code == kLinkBslConnected || device.code == kLinkBslWaiting) {
      return Fail(FlashStep::kVerify, device.code,
                  "the device is in its bootloader: the new image did not start; " + RerunAdvice());
    }
    if (device.code < 0) {
      return Fail(FlashStep::kVerify, device.code,
                  "the device did not answer after the restart (" + std::to_string(device.code) +
                      ": " + FlashCodeText(device.code) +
                      "); it may be waiting in its bootloader: " + RerunAdvice());
    }
    if (device.kind != kind_) {
      return Fail(FlashStep::kVerify, kFlashWrongDevice,
                  "the restarted device answers \"" + device.text + "\", not as " +
                      KindName(kind_) + ": run flash again with the right image");
    }
    // Checked only when the image gave a version; a device answering 1.20 for an expected 4.00
    // fails.
    if (expectedVersion_ > 0 && device.version != expectedVersion_) {
      return Fail(FlashStep::kVerify, kFlashWrongDevice,
                  "the restarted device answers \"" + device.text + "\", not version " +
                      VersionText(expectedVersion_) + ": run flash again");
    }
    view_.Note("the device restarted as " + device.text);
    return true;
  }

  const FlashRequest& request_;
  FlashView& view_;
  LogChannel* log_;
  HostBSL bsl_;
  FlashResult result_;
  InstrumentInfo info_;
  int imageKind_ = -1;
  int kind_ = -1;
  uint32_t expectedVersion_ = 0;
  uint64_t progressTotal_ = 0;
  uint64_t progressDone_ = 0;
};

}  // namespace

const char* FlashStepName(FlashStep step) {
  switch (step) {
    case FlashStep::kStart:
      return "start";
    case FlashStep::kLoad:
      return "loading the firmware file";
    case FlashStep::kKind:
      return "choosing the device kind";
    case FlashStep::kMap:
      return "checking the image";
    case FlashStep::kIdentify:
      return "identifying the device";
    case FlashStep::kConnect:
      return "connect";
    case FlashStep::kEraseInfo:
      return "erasing INFO";
    case FlashStep::kEraseFlash:
      return "erasing flash";
    case FlashStep::kUpload:
      return "uploading";
    case FlashStep::kVectors:
      return "writing the vectors";
    case FlashStep::kVerify:
      return "checking the restarted device";
    case FlashStep::kDone:
      return "done";
  }
  // Reached only for a value outside the enumeration.
  return "flash";
}

const char* FlashCodeText(int code) {
  // The run's own code is checked first, then the bootloader's texts, then the console link's.
  if (code == kFlashWrongDevice) return "the device is not the image's kind";
  // The bootloader's texts (with the serial layer's under them), then the console's.
  if (const char* text = BSLResultText(code); text != nullptr) return text;
  return code < 0 ? LinkResultText(code) : "unexpected result";
}

int ParseKindArgument(const std::string& text) {
  if (text.empty()) return -1;
  bool digits = true;
  for (char c : text) digits = digits && std::isdigit(static_cast<unsigned char>(c)) != 0;
  if (digits) {
    // At most two digits, so stoi cannot overflow: "07" gives 7, "123" gives -1, and numbers above
    // kLastKnownType give -1.
    if (text.size() > 2) return -1;
    const int kind = std::stoi(text);
    return kind <= kLastKnownType ? kind : -1;
  }
  // Anything not all digits, including "-1", is looked up as a code word such as "PX".
  return BSLKindFromWord(text.c_str());
}

FlashResult FlashRun(const FlashRequest& request, FlashView& view, LogChannel* log) {
  // One Run per call, so no engine state carries from one flash to the next.
  Run run(request, view, log);
  return run.Go();
}

}  // namespace app
