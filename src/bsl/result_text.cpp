// The texts of the bootloader layer's result codes.
#include "bsl/bsl.h"

// Turns a result code of the bootloader layer into a fixed English text. Each text is a string
// literal, so it lasts for the whole program and must not be freed or changed. Any code the switch
// does not name, positive ones included, is passed on to PortResultText. The kBsl codes share one
// switch, so they must stay distinct values or this will not compile.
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
      return "the device's bootloader answered (already connected)";
    case kBslWaitingForHost:
      return "the device's bootloader answered (waiting for a host)";
    case kBslInvalidFile:
      return "not a valid TI-TXT file (it needs \"@\" first, an interrupt vector section at "
             "0xFFE0-0xFFFE and a final \"q\")";
    case kBslDamagedImage:
      return "the built-in image is damaged";
    case kBslDeviceError:
      return "the device answered ERROR, did not acknowledge the connect or named no usable "
             "bootloader version";
    case kBslMissing:
      return "no TavoBSL bootloader answered";
    default:
      return PortResultText(code);
  }
}
