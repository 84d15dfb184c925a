// The TS operations on POSIX termios.
//
// The port is opened non-blocking and every read waits with poll() for at most 100 ms, which
// gives the read behaviour the upper layers rest on: a read returns at once with what is
// waiting, or as soon as the first byte arrives, or after 100 ms with nothing.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "log/log.h"
#include "serial/serial.h"

namespace {

constexpr const char* kClosedTag = "TavoSerial";
constexpr uint32_t kDefaultBaud = 9600;
constexpr int kReadTimeoutMs = 100;       // one port read waits at most this long
constexpr int kWriteTimeoutMs = 100;      // constant part of the write bound
constexpr int kWriteMsPerByte = 10;       // per-byte part of the write bound
constexpr uint32_t kReopenPauseMs = 100;  // given to the driver after closing an open port
constexpr int kEmptyReadsBeforePump = 5;  // TSWait pumps from the sixth empty read on
constexpr uint32_t kPumpAfterTimeoutMs = 400;
constexpr uint32_t kWaitPumpMs = 200;

struct BaudEntry {
  uint32_t baud;
  speed_t speed;
};
constexpr BaudEntry kBauds[] = {
    {1200, B1200},   {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},
    {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800},
};

bool SpeedFor(uint32_t baud, speed_t* speed) {
  for (const auto& entry : kBauds) {
    if (entry.baud == baud) {
      *speed = entry.speed;
      return true;
    }
  }
  return false;
}

const char* Tag(const SerialPort& port) {
  return port.portName.data();
}

// One port read: returns the bytes read (0 after kReadTimeoutMs with nothing) or -errno.
// A hang-up with nothing to read counts as a failed read.
int ReadPort(int fd, char* dest, size_t capacity) {
  if (capacity == 0) return 0;
  struct pollfd pfd {
    fd, POLLIN, 0
  };
  uint32_t start = MsClock();
  for (;;) {
    int remaining = kReadTimeoutMs - ElapsedSince(start);
    if (remaining < 0) remaining = 0;
    int ready = poll(&pfd, 1, remaining);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    if (ready == 0) return 0;
    ssize_t n = read(fd, dest, capacity);
    if (n > 0) return static_cast<int>(n);
    if (n == 0) return (pfd.revents & POLLHUP) ? -EIO : 0;
    if (errno == EINTR || errno == EAGAIN) {
      if (pfd.revents & (POLLHUP | POLLERR)) return -EIO;
      continue;
    }
    return -errno;
  }
}

int ApplyPortSettings(int fd, speed_t speed) {
  struct termios tio {};
  if (tcgetattr(fd, &tio) != 0) return -errno;
  cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  cfsetispeed(&tio, speed);
  cfsetospeed(&tio, speed);
  if (tcsetattr(fd, TCSANOW, &tio) != 0) return -errno;
  return 0;
}

void SetModemLines(int fd, int lines, bool raise) {
  // Pseudo-terminals have no modem lines; the call then fails harmlessly.
  (void)ioctl(fd, raise ? TIOCMBIS : TIOCMBIC, &lines);
}

}  // namespace

SerialPort::~SerialPort() {
  if (portHandle >= 0) TSClose(*this);
}

int PortErrorCode(int err) {
  switch (err) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case ENOTDIR:  // a path through a file
      return kPortNotFound;
    case EBUSY:
    case EWOULDBLOCK:
      return kPortInUse;
    case EACCES:
    case EPERM:
    case EROFS:
      return kPortDenied;
    case ENOTTY:
    case EISDIR:
      return kPortNotSerial;
    case EIO:
      return kPortIoError;
    case ENAMETOOLONG:
      return kPortNameTooLong;
    default:
      return kPortSystemError;
  }
}

const char* PortResultText(int code) {
  switch (code) {
    case kPortNotFound:
      return "the port does not exist";
    case kPortInUse:
      return "the port is in use by another program";
    case kNoPortName:
      return "the port was never opened";
    case kPortNameTooLong:
      return "the port name is too long";
    case kPortClosed:
      return "the port is closed, or reading or writing it failed";
    case kNoReadBuffer:
      return "out of memory";
    case kPortDenied:
      return "no permission to open the port (join the dialout group: sudo usermod -aG dialout "
             "$USER, then log in again)";
    case kPortNotSerial:
      return "not a serial port";
    case kPortIoError:
      return "the port failed (input/output error; was the adapter unplugged?)";
    case kPortBadRate:
      return "the port does not take this baud rate";
    case kPortSystemError:
      return "the system refused the port";
    default:
      return nullptr;
  }
}

bool TSBaudSupported(uint32_t baud) {
  speed_t speed;
  return SpeedFor(baud, &speed);
}

int TSOpen(SerialPort& port, const char* name, uint32_t baud) {
  if (port.portHandle >= 0) {
    LogPrint(port.log, LOG_TRACE, kClosedTag, "TSOpen found port \"%d\" already open",
             port.portHandle);
    TSClose(port);
    WaitPumping(kReopenPauseMs);
  }
  if (name == nullptr) return -10;
  size_t length = std::strlen(name);
  if (length > kPortNameSize) {
    LogPrint(port.log, LOG_ERROR, kClosedTag, "TSOpen: port name is too long (%d characters)",
             static_cast<int>(length));
    return kPortNameTooLong;
  }
  std::memcpy(port.portName.data(), name, length + 1);

  if (baud == 0) baud = kDefaultBaud;
  speed_t speed;
  if (!SpeedFor(baud, &speed)) {
    LogPrint(port.log, LOG_ERROR, Tag(port), "TSOpen failed to apply DCB on comm port (error %d)",
             EINVAL);
    return kPortBadRate;
  }

  // The log line carries the system's own error number; the result is the mapped code.
  int fd = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    int code = PortErrorCode(err);
    LogPrint(port.log, LOG_ERROR, Tag(port), "TSOpen failed to open comm port (error %d)", err);
    if (code == kPortDenied) {
      LogPrint(port.log, LOG_ERROR, Tag(port),
               "TSOpen has no permission to open %s: add the user to the dialout group "
               "(sudo usermod -aG dialout $USER) and log in again",
               name);
    }
    return code;
  }
  // The port is ours alone: TIOCEXCL turns away other openers (except root), and the lock
  // turns away every other program that honours it, root included, and a second open by us.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    close(fd);
    LogPrint(port.log, LOG_ERROR, Tag(port), "TSOpen failed to open comm port (error %d)", err);
    return PortErrorCode(err);
  }

  // A failure to configure closes the port at once, so it is never left open and locked.
  struct termios tio {};
  if (tcgetattr(fd, &tio) != 0) {
    int err = errno;
    close(fd);
    LogPrint(port.log, LOG_ERROR, Tag(port),
             "TSOpen failed to retreive DCB on comm port (error %d)", err);
    if (err == ENOTTY) {
      LogPrint(port.log, LOG_ERROR, Tag(port), "TSOpen: %s is not a serial port", name);
    }
    return PortErrorCode(err);
  }
  int applied = ApplyPortSettings(fd, speed);
  if (applied != 0) {
    close(fd);
    LogPrint(port.log, LOG_ERROR, Tag(port), "TSOpen failed to apply DCB on comm port (error %d)",
             -applied);
    return PortErrorCode(-applied);
  }
  (void)ioctl(fd, TIOCEXCL);
  SetModemLines(fd, TIOCM_DTR | TIOCM_RTS, true);

  if (port.readBuffer == nullptr) {
    // No exception leaves the serial layer, and the port must not stay open behind it.
    try {
      port.ownedReadBuffer = std::make_unique<std::array<char, kReadBufferSize>>();
    } catch (const std::bad_alloc&) {
      close(fd);
      return kNoReadBuffer;
    }
    port.readBuffer = port.ownedReadBuffer->data();
    port.ownsReadBuffer = true;
  } else if (!port.ownedReadBuffer || port.readBuffer != port.ownedReadBuffer->data()) {
    port.ownsReadBuffer = false;  // the owner's buffer (DeviceLink's, or one lent to us)
  }
  std::memset(port.readBuffer, 0, kReadBufferSize);
  port.readFill = 0;
  port.readPending = false;
  port.portHandle = fd;
  port.baudRate = baud;
  LogPrint(port.log, LOG_DETAIL, Tag(port),
           "TSOpen successfully opened and configured comm port at %d baud",
           static_cast<int>(baud));
  return 1;
}

int TSProbe(const char* name) {
  if (name == nullptr) return -10;
  int fd = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return PortErrorCode(errno);
  int result = 1;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) result = PortErrorCode(errno);
  close(fd);
  return result;
}

int TSClose(SerialPort& port) {
  if (port.portHandle < 0) return 0;
  int fd = port.portHandle;
  port.portHandle = kNoPort;
  SetModemLines(fd, TIOCM_DTR, false);
  // Lift the exclusive mark: it belongs to the terminal, not to this descriptor, and would
  // keep the port busy for the next opener when something else still holds it open.
  (void)ioctl(fd, TIOCNXCL);
  int result = close(fd);
  int err = errno;
  if (port.ownsReadBuffer) {
    port.ownedReadBuffer.reset();
    port.readBuffer = nullptr;
    port.ownsReadBuffer = false;
  }
  if (result != 0 && err != EINTR) {
    LogPrint(port.log, LOG_ERROR, Tag(port), "TSClose failed to close comm port (error %d)", err);
    return PortErrorCode(err);
  }
  LogPrint(port.log, LOG_DETAIL, Tag(port), "TSClose closed comm port");
  return 1;
}

int TSWrite(SerialPort& port, const void* bytes, size_t count, size_t* written) {
  if (written != nullptr) *written = 0;
  if (port.portHandle < 0) {
    LogPrint(port.log, LOG_ERROR, kClosedTag, "TSWrite tried to write to a closed port");
    return kPortClosed;
  }
  const char* data = static_cast<const char*>(bytes);
  size_t done = 0;
  uint32_t start = MsClock();
  const int64_t bound = kWriteTimeoutMs + kWriteMsPerByte * static_cast<int64_t>(count);
  while (done < count) {
    ssize_t n = write(port.portHandle, data + done, count - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      LogPrint(port.log, LOG_ERROR, Tag(port), "TSWrite WriteFile failed (error %d)", errno);
      return kPortClosed;
    }
    int64_t remaining = bound - ElapsedSince(start);
    if (remaining <= 0) break;  // the driver did not take it all in time: report what went
    struct pollfd pfd {
      port.portHandle, POLLOUT, 0
    };
    (void)poll(&pfd, 1, static_cast<int>(std::min<int64_t>(remaining, INT_MAX)));
  }
  if (written != nullptr) *written = done;
  LogPrint(port.log, LOG_TRACE, Tag(port), "TSWrite wrote %d bytes", static_cast<int>(done));
  return static_cast<int>(done);
}

int TSRead(SerialPort& port, char* dest, size_t capacity, size_t* size) {
  if (size != nullptr) *size = 0;
  if (port.readBuffer == nullptr) return kNoReadBuffer;
  size_t got = 0;
  // A successful wait means the answer is complete: hand it out without touching the port.
  // A cut-short hand-out does not touch the port either and leaves the flag set, so the read
  // after it does not touch the port.
  bool handOutOnly = port.readPending;
  port.readPending = false;
  // The fill length, not the text's length: a NUL byte on the line (common at a reset or a
  // rate change) must not hide the answer TSWait found behind it.
  size_t buffered = std::min(port.readFill, kReadBufferSize - 1);
  port.readFill = 0;
  if (buffered > 0) {
    if (buffered > capacity) {
      buffered = capacity;
      port.readPending = true;
      handOutOnly = true;
    }
    if (buffered > 0) std::memcpy(dest, port.readBuffer, buffered);
    got = buffered;
    port.readBuffer[0] = '\0';
    LogPrint(port.log, LOG_TRACE, Tag(port), "TSRead read %d bytes from gReadBuffer",
             static_cast<int>(got));
  }
  if (size != nullptr) *size = got;
  if (handOutOnly) return static_cast<int>(got);
  if (port.portHandle < 0) {
    LogPrint(port.log, LOG_ERROR, kClosedTag, "TSRead tried to read from a closed port");
    return kPortClosed;
  }
  int n = ReadPort(port.portHandle, dest + got, capacity - got);
  if (n < 0) {
    LogPrint(port.log, LOG_ERROR, Tag(port), "TSRead ReadFile failed (error %d)", -n);
    return kPortClosed;
  }
  got += static_cast<size_t>(n);
  if (size != nullptr) *size = got;
  LogPrint(port.log, LOG_TRACE, Tag(port), "TSRead read %d btyes", n);
  return static_cast<int>(got);
}

int TSWait(SerialPort& port, uint32_t timeoutMs, char ch) {
  if (port.portHandle < 0) {
    LogPrint(port.log, LOG_ERROR, kClosedTag, "TSWait tried to operate on a closed port");
    return kPortClosed;
  }
  if (port.readBuffer == nullptr) return kNoReadBuffer;
  uint32_t start = MsClock();
  size_t fill = 0;
  port.readBuffer[0] = '\0';
  port.readFill = 0;
  int emptyReads = 0;
  for (;;) {
    size_t room = (kReadBufferSize - 1) - fill;
    int n = ReadPort(port.portHandle, port.readBuffer + fill, room);
    if (n < 0) {
      LogPrint(port.log, LOG_ERROR, Tag(port), "TSWait ReadFile failed (error %d)", -n);
      return kPortClosed;
    }
    if (n > 0) {
      fill += static_cast<size_t>(n);
      port.readBuffer[fill] = '\0';
      port.readFill = fill;
      if (std::memchr(port.readBuffer, ch, fill) != nullptr) {
        port.readPending = true;
        LogPrint(port.log, LOG_TRACE, Tag(port), "TSWait found '%c' in %d ms", ch,
                 ElapsedSince(start));
        return static_cast<int>(static_cast<signed char>(ch));
      }
      if (room > 0) continue;
      // A full buffer without the character: the following reads find no room and the wait
      // runs out below.
    }
    // Unsigned, so that a time-out beyond INT_MAX ms still means a long wait.
    uint32_t elapsed = MsClock() - start;
    if (elapsed > timeoutMs) {
      LogPrint(port.log, LOG_TRACE, Tag(port),
               "TSWait read %d bytes, but never found '%c' in %d ms", static_cast<int>(fill), ch,
               static_cast<int>(elapsed));
      return 0;
    }
    if (room == 0) {
      // Nothing more fits; sleep out one read period instead of spinning.
      WaitPumping(kReadTimeoutMs);
    }
    if (++emptyReads > kEmptyReadsBeforePump && timeoutMs > kPumpAfterTimeoutMs) {
      WaitPumping(kWaitPumpMs);
    }
  }
}

int TSPurge(SerialPort& port, int mode) {
  if (mode == 1 && port.portHandle >= 0) tcflush(port.portHandle, TCIFLUSH);
  if (port.readBuffer != nullptr) port.readBuffer[0] = '\0';
  port.readFill = 0;
  return 0;
}

int TSHostBaud(SerialPort& port, uint32_t baud) {
  if (baud == port.baudRate) return 0;
  if (port.portName[0] == '\0') return kNoPortName;
  speed_t speed;
  int err = EINVAL;
  struct termios tio {};
  const bool known = SpeedFor(baud, &speed);
  if (known) {
    err = 0;
    if (tcgetattr(port.portHandle, &tio) != 0) {
      err = errno;
    } else {
      cfsetispeed(&tio, speed);
      cfsetospeed(&tio, speed);
      // Let what is already written leave at the old rate before switching.
      if (tcsetattr(port.portHandle, TCSADRAIN, &tio) != 0) err = errno;
    }
  }
  if (err != 0) {
    LogPrint(port.log, LOG_ERROR, Tag(port),
             "TSHostBaud failed to apply new baud rate \"%d\" (error %d)", static_cast<int>(baud),
             err);
    return known ? PortErrorCode(err) : kPortBadRate;
  }
  port.baudRate = baud;
  return 1;
}
