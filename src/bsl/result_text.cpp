// The texts of the bootloader layer's result codes.
#include "bsl/bsl.h"

const char* BSLResultText(int code) {
  switch (code) {
    case kBslRefused:
      return "the bootloader refused a command";
    case kBslMissingArgument:
      return "a required argument is missing";
    case kBslOutOfRange:
      return "an argument or the image is out of range";
    case kBslNoAnswer:
      return "no answer from the device, or the port closed";
    case kBslNoAttempt:
      return "no attempt was made";
    case kBslCancelled:
      return "cancelled by the user";
    case kBslNoMemory:
      return "out of memory";
    case kBslAlreadyConnected:
      return "the bootloader is already connected";
    case kBslWaitingForHost:
      return "the bootloader is waiting for a host";
    case kBslInvalidFile:
      return "not a valid TI-TXT file (it needs \"@\" first, an interrupt vector section at "
             "0xFFE0-0xFFFE and a final \"q\")";
    case kBslDamagedImage:
      return "the built-in image is damaged";
    case kBslDeviceError:
      return "the device answered ERROR or did not acknowledge the connect";
    case kBslMissing:
      return "no TavoBSL bootloader answered";
    default:
      return PortResultText(code);
  }
}
