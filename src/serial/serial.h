// Serial port block and its TS operations: open and configure, close, write, read what has
// arrived, wait for a character, discard input and change the host baud rate; plus the time
// helpers the upper layers share.
//
// Every operation is synchronous. Results are integers: non-negative is success (a byte count,
// a character or a flag), negative is an error code. No operation retries on its own; retries
// and the pauses between them belong to the callers. Lines go to the block's log channel with
// the port name as tag ("TavoSerial" for calls on a closed port).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

struct LogChannel;

inline constexpr size_t kReadBufferSize = 2048;  // receive buffer, terminator included
inline constexpr size_t kPortNameSize = 64;      // longest port name accepted
inline constexpr int kNoPort = -1;               // portHandle of a closed block

// Result codes of the serial layer. A failed system call never passes its raw -errno up (-5
// would read as "port in use", -21 as "no answer", -13 as "not supported"): it is mapped to one
// of these, and the system's own error number goes to the log line.
inline constexpr int kPortNotFound = -2;  // the port does not exist (ENOENT, ENXIO, ENODEV)
inline constexpr int kPortInUse = -5;     // another program (or this one) holds the port
inline constexpr int kNoPortName = -6;    // TSHostBaud on a block that was never opened
inline constexpr int kPortNameTooLong = -11;
inline constexpr int kPortClosed = -21;  // closed port, or the read or write failed
inline constexpr int kNoReadBuffer = -60;
inline constexpr int kPortDenied = -90;       // no permission to open the port (EACCES, EPERM)
inline constexpr int kPortNotSerial = -91;    // a file, folder or other device (ENOTTY, EISDIR)
inline constexpr int kPortIoError = -92;      // the port failed (EIO: an adapter pulled out)
inline constexpr int kPortBadRate = -93;      // a baud rate the port does not take
inline constexpr int kPortSystemError = -94;  // any other system error (its number is logged)

// A one-line description of a code above ("the port does not exist"), for messages; null for a
// code that is not the serial layer's.
const char* PortResultText(int code);

// The code above for the errno of a failed system call on a port: ENOENT, ENXIO, ENODEV and
// ENOTDIR kPortNotFound; EBUSY, EWOULDBLOCK kPortInUse; EACCES, EPERM, EROFS kPortDenied; ENOTTY,
// EISDIR kPortNotSerial; EIO kPortIoError; ENAMETOOLONG kPortNameTooLong; any other
// kPortSystemError.
int PortErrorCode(int systemError);

// Heads every object that talks over a port (the instrument's DeviceLink and the bootloader
// session HostBSL), so either can be passed to the TS operations, and an open port can be lent
// from one to the other by copying portHandle, baudRate and portName.
struct SerialPort {
  LogChannel* log = nullptr;                       // not owned; null writes no lines
  int portHandle = kNoPort;                        // file descriptor of the open port
  uint32_t baudRate = 0;                           // the host side's current rate
  std::array<char, kPortNameSize + 1> portName{};  // the path given to TSOpen; the log tag
  char* readBuffer = nullptr;   // kReadBufferSize bytes: what TSWait collected, then a NUL
  size_t readFill = 0;          // bytes of readBuffer still to hand out (NUL bytes included)
  bool readPending = false;     // the next TSRead hands out the buffer without reading the port
  bool ownsReadBuffer = false;  // readBuffer points at ownedReadBuffer, freed by TSClose
  std::unique_ptr<std::array<char, kReadBufferSize>> ownedReadBuffer;

  SerialPort() = default;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;
  ~SerialPort();
};

// Baud rates the port accepts: 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400,
// 460800.
bool TSBaudSupported(uint32_t baud);

// Opens `name` (a device path such as /dev/ttyUSB0 or a pseudo-terminal) at `baud` (9600 when
// 0): raw 8N1, no flow control, DTR and RTS raised, exclusive (a second opener gets kPortInUse).
// An open block is closed first (and 100 ms given to the driver). Allocates a receive buffer
// when the block has none. Returns 1, kPortNotFound, kPortInUse, kPortDenied, kPortNotSerial
// (not a terminal: a regular file, /dev/null, a folder), kPortIoError, kPortNameTooLong, -10 for
// a null name, kPortBadRate for an unsupported rate, or kPortSystemError.
int TSOpen(SerialPort& port, const char* name, uint32_t baud);

// The exclusivity test of TSOpen without configuring the port: opens `name`, takes the lock and
// closes again at once. Returns 1 when TSOpen could have the port, else the code TSOpen would
// give (kPortNotFound, kPortInUse, kPortDenied, kPortNotSerial, ...). Logs nothing.
int TSProbe(const char* name);

// Drops DTR and closes. 1 when closed, 0 when nothing was open, kPortIoError or
// kPortSystemError on failure.
int TSClose(SerialPort& port);

// Writes `count` bytes, waiting at most 100 ms + 10 ms per byte for the driver to take them.
// Returns the bytes written (also in *written when given), or kPortClosed.
int TSWrite(SerialPort& port, const void* bytes, size_t count, size_t* written);

// Reads into `dest` (not terminated). Buffered bytes from TSWait come first, all readFill of
// them, NUL bytes included; when readPending was set that is all (the port is not touched).
// Otherwise the port is read: at once with what is waiting, or after the first byte, or after 100
// ms with nothing. Returns the byte count (also in *size when given), kPortClosed or kNoReadBuffer.
// Buffered text beyond `capacity` is dropped.
int TSRead(SerialPort& port, char* dest, size_t capacity, size_t* size);

// Collects text into readBuffer until `ch` arrives or `timeoutMs` passes. Returns ch (as a
// signed char widened to int) when found, 0 on time-out, kPortClosed or kNoReadBuffer. The text
// stays in readBuffer for the next TSRead in both outcomes.
int TSWait(SerialPort& port, uint32_t timeoutMs, char ch);

// Empties readBuffer (readFill 0); mode 1 also discards the driver's input queue. readPending is
// left as it is. Returns 0.
int TSPurge(SerialPort& port, int mode);

// Changes the host's rate after pending output has gone. 1 when changed, 0 when already at
// `baud` (no system call), kNoPortName, kPortBadRate, or a mapped system error (baudRate
// unchanged).
int TSHostBaud(SerialPort& port, uint32_t baud);

// Milliseconds from a monotonic clock, as a wrapping 32-bit value.
uint32_t MsClock();

// Milliseconds since `start` (an earlier MsClock value), as the int that log lines print.
inline int ElapsedSince(uint32_t start) {
  return static_cast<int>(MsClock() - start);
}

// Waits at least `ms` milliseconds. From 170 ms on, the pump hook of the calling thread runs
// repeatedly so a user interface stays alive; below that, and without a hook, a plain sleep.
// Returns 0.
int WaitPumping(uint32_t ms);

// The hook WaitPumping calls: it may wait up to `maxWaitMs` for events and must dispatch those
// that are pending.
using PumpHook = std::function<void(uint32_t maxWaitMs)>;

// Installs `hook` as the calling thread's pump for the life of the object and puts the previous
// one back afterwards. Each update run installs its own on the thread it runs on, so runs on
// several threads never share a pump; there is no process-wide hook.
class PumpScope {
 public:
  explicit PumpScope(PumpHook hook);
  ~PumpScope();
  PumpScope(const PumpScope&) = delete;
  PumpScope& operator=(const PumpScope&) = delete;

 private:
  PumpHook previous_;
};

// Seconds to add to UTC to get the local time now, summer time included.
int32_t LocalUtcOffset();
