// The device object: creation, options, the console type table, name rules and the hooks.
#include "console/device_link.h"

#include <cctype>
#include <cstring>
#include <new>
#include <string>

#include "console/link_internal.h"
#include "log/log.h"

namespace console_detail {

// False when either pointer is null. An empty `part` matches any non-null text.
bool Contains(const char* text, const char* part) {
  return text != nullptr && part != nullptr && std::strstr(text, part) != nullptr;
}

}  // namespace console_detail

namespace {

struct ConsoleType {
  // Entries with a null word are never returned by ConsoleTypeCode. The index of every entry must
  // equal its kConsoleType* code, for example "RX70" at 3.
  const char* word;  // the version line's first word, upper case; null: never reported
  const char* name;
};

// Indexed by type code.
constexpr ConsoleType kConsoleTypes[] = {
    {nullptr, "Unknown"},
    {nullptr, "Unknown Logger"},
    {"RX7", "Rx7"},
    {"RX70", "Rx70"},
    {"TS", "Waypost"},
    {"GY", "Gridpost"},
    {"RX7B", "Rx7b"},
    {nullptr, "Generic"},
    {"GCD", "GEOSN Comm Dev"},
    {"GEOSN_CAL", "GEOSN Calibrator"},
    {"PX", "Probex"},
    {"ZK3", "zK3"},
    {"QTL", "QTL6"},
};
// The bound for both the lookup by word and the lookup by code.
constexpr size_t kConsoleTypeCount = sizeof(kConsoleTypes) / sizeof(kConsoleTypes[0]);

// Words the console reserves for its own commands and answers; none may be a device name.
constexpr const char* kReservedWords[] = {
    "ERROR", "Unsupported", "volt",   "show", "yes",  "hertz", "time", "dump", "erase",
    "login", "logout",      "query",  "help", "temp", "scan",  "term", "ping", "post",
    "get",   "set",         "teltst", "ack",  "nack", "OK",    "boot",
};

}  // namespace

// Copies at most the smaller of capacity - 1 and `limit`: capacity 9 with the default limit copies
// 8 characters. A zero capacity writes nothing. A null `src` still writes an empty string.
size_t CopyText(char* dest, size_t capacity, const char* src, size_t limit, const char* stopAt) {
  if (dest == nullptr || capacity == 0) return 0;
  size_t n = 0;
  if (src != nullptr) {
    size_t most = capacity - 1 < limit ? capacity - 1 : limit;
    while (n < most && src[n] != '\0' &&
           (stopAt == nullptr || std::strchr(stopAt, src[n]) == nullptr)) {
      dest[n] = src[n];
      ++n;
    }
  }
  dest[n] = '\0';
  return n;
}

const char* LinkResultText(int code) {
  switch (code) {
    case kLinkNoCapability:
      return "the device lacks this capability";
    case kLinkMissingArgument:
      return "missing argument";
    case kLinkInvalidArgument:
      return "invalid argument or option";
    case kLinkSettingRefused:
      return "a setting this link or device cannot take";
    case kLinkNotSupported:
      return "not supported by this link or this device's firmware";
    case kLinkNothingListening:
      return "nothing is listening on the port";
    case kLinkNoAnswer:
      return "no answer from the device";
    case kLinkOnlyEmpty:
      return "only empty answers";
    case kLinkModemSetup:
      return "the computer's radio modem did not take its configuration";
    case kLinkBadAnswer:
      return "the answer could not be read";
    case kLinkEmptyAnswer:
      return "the device gave an empty answer";
    case kLinkEcho:
      return "the commands come back: a relay or a broken line";
    case kLinkRelay:
      return "a relay is active";
    case kLinkRefused:
      return "the device refused the command";
    case kLinkPartial:
      return "some settings failed";
    case kLinkEmptyName:
      return "the name query got an empty answer";
    case kLinkIdentity:
      return "the device is not the one expected";
    case kLinkCancelled:
      return "cancelled";
    case kLinkNoRadio:
      return "no radio fitted";
    case kLinkBaudLost:
      return "the device went silent after a failed baud rate change (power it off and on)";
    case kNameBadChar:
      return "the device name holds a space or control character";
    case kNameForbiddenChar:
      return "the device name holds a forbidden character";
    case kNameReserved:
      return "the device name is a console keyword";
    case kNameEmpty:
      return "the device name is empty";
    case kNameTooLong:
      return "the device name is longer than 8 characters";
    case kNameHighChar:
      return "the device name holds a non-ASCII character";
    case kLinkNoMemory:
      return "out of memory";
    case kLinkDataFlashBroken:
      return "the device's data memory is broken";
    case kLinkBslConnected:
      return "the resident bootloader answered (already connected)";
    case kLinkBslWaiting:
      return "the resident bootloader answered (waiting for a host)";
    // Codes of neither layer, positive values included, fall back to "error", so the result is
    // never null.
    default: {
      const char* port = PortResultText(code);
      return port != nullptr ? port : "error";
    }
  }
}

uint8_t ConsoleTypeCode(std::string_view word) {
  std::string upper(word);
  // The cast to unsigned char keeps toupper defined for bytes above 127. "rx7b" becomes "RX7B" and
  // yields code 6, while "RX" matches no word and yields 0.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (size_t code = 0; code < kConsoleTypeCount; ++code) {
    if (kConsoleTypes[code].word != nullptr && upper == kConsoleTypes[code].word) {
      return static_cast<uint8_t>(code);
    }
  }
  return kConsoleTypeUnknown;
}

const char* ConsoleTypeName(uint8_t typeCode) {
  // Any code past the table maps to entry 0, "Unknown".
  return typeCode < kConsoleTypeCount ? kConsoleTypes[typeCode].name : kConsoleTypes[0].name;
}

DeviceLink::~DeviceLink() {
  if (request.linkType != kLinkNone) {
    // Cleared so that the disconnect closes the port rather than leaving it open at 9600.
    options.keepPortOpen = 0;
    DisconnectDevice(*this, false);
  }
  // Also covers a port that is open while the link is not connected.
  if (portHandle >= 0) TSClose(*this);
  // The receive buffer goes with this object, before the serial block's own destructor runs.
  readBuffer = nullptr;
}

std::unique_ptr<DeviceLink> DeviceLinkCreate(LogChannel* log) {
  auto link = std::make_unique<DeviceLink>();
  link->log = log;
  link->cmdLog = log;
  link->tries = link->options.serialTries;
  // On a failed allocation both buffers are dropped, so a half-built link never keeps one. The
  // link is still returned, with the status set; DeviceCommand then reports kLinkNoMemory.
  try {
    link->answer = std::make_unique<std::array<char, kAnswerSize>>();
    link->receive = std::make_unique<std::array<char, kReadBufferSize>>();
  } catch (const std::bad_alloc&) {
    link->answer.reset();
    link->receive.reset();
    link->status = kLinkNoMemory;
    return link;
  }
  (*link->answer)[0] = '\0';
  // The serial block reads into the link's own `receive` array; ownership stays with `receive`.
  link->readBuffer = link->receive->data();
  link->ownsReadBuffer = false;
  return link;
}

void DeviceLinkDestroy(std::unique_ptr<DeviceLink>& link) {
  // The destructor disconnects with logout and closes the port.
  link.reset();
}

int LinkConfigure(DeviceLink& link, LinkOptions& options, bool set) {
  if (!set) {
    options = link.options;
    return 1;
  }
  // All limits are checked before anything is stored, so a rejected block leaves the link as it
  // was.
  if (options.serialTries > kMaxTries || options.radioTries > kMaxTries ||
      options.traceMode > kMaxTraceMode || options.extraWaitMs > kMaxExtraWaitMs) {
    return kLinkInvalidArgument;
  }
  // The caller's block stays as given; only the link's copy gets the default counts.
  LinkOptions stored = options;
  if (stored.serialTries == 0) stored.serialTries = kDefaultSerialTries;
  if (stored.radioTries == 0) stored.radioTries = kDefaultRadioTries;
  link.options = stored;
  // Any link kind other than radio, including not connected, uses the cable count. Options
  // {serialTries 0, radioTries 7} on a radio link store 3 and 7 and set tries to 7.
  link.tries = link.request.linkType == kLinkRadio ? stored.radioTries : stored.serialTries;
  return 1;
}

int CheckDeviceName(const char* name) {
  if (name == nullptr || name[0] == '\0') return kNameEmpty;
  size_t length = std::strlen(name);
  // The length is checked before the reserved words, so a 9-character name is kNameTooLong even
  // when it has bad characters.
  if (length > kDeviceNameMax) return kNameTooLong;
  for (const char* word : kReservedWords) {
    // The comparison is exact and case-sensitive: "query" is rejected, "Query" passes.
    if (std::strcmp(name, word) == 0) return kNameReserved;
  }
  // The first offending character decides, so "a b?" is kNameBadChar for its space, not
  // kNameForbiddenChar.
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    // Byte 255 is caught here as a bad character, before the general test for bytes of 128 and
    // above, which gives kNameHighChar for, say, 200.
    if (c <= 32 || c == 127 || c == 255) return kNameBadChar;
    if (std::strchr("?\\\"/<>*|:;,", c) != nullptr) return kNameForbiddenChar;
    if (c >= 128) return kNameHighChar;
  }
  return 1;
}

bool LinkProgress(DeviceLink& link, uint32_t total, uint32_t done, int stage) {
  // Both the option and a hook are needed; otherwise the operation goes on.
  if (!link.options.reportProgress || !link.linkProgress) return true;
  return link.linkProgress(total, done, stage);
}

void ConsoleTrace(DeviceLink& link, const char* text) {
  if (link.consoleTrace && text != nullptr) link.consoleTrace(text);
}

void TraceCommand(DeviceLink& link, const char* text) {
  // Modes 2 and 3 see commands.
  if (link.options.traceMode >= 2) ConsoleTrace(link, text);
}

void TraceAnswer(DeviceLink& link, const char* text) {
  // Modes 1 and 3 see answers.
  if (link.options.traceMode == 1 || link.options.traceMode == 3) ConsoleTrace(link, text);
}
