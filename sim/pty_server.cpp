#include "sim/pty_server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>

namespace sim {
namespace {

constexpr int kTickMs = 10;
constexpr uint64_t kInboundBatchNs = 8000000;  // longest a received byte waits for its batch
constexpr uint64_t kNsPerMs = 1000000;
constexpr uint64_t kNsPerSecond = 1000000000;

uint64_t MonotonicNs() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * kNsPerSecond + static_cast<uint64_t>(now.tv_nsec);
}

uint32_t BaudOf(speed_t speed) {
  switch (speed) {
    case B1200:
      return 1200;
    case B2400:
      return 2400;
    case B4800:
      return 4800;
    case B9600:
      return 9600;
    case B19200:
      return 19200;
    case B38400:
      return 38400;
    case B57600:
      return 57600;
    case B115200:
      return 115200;
    case B230400:
      return 230400;
    case B460800:
      return 460800;
    default:
      return 0;
  }
}

}  // namespace

class PtyServer::ServerLine : public Line {
 public:
  explicit ServerLine(PtyServer& server) : server_(server) {}
  void Send(std::string_view bytes, uint32_t delayMs) override {
    server_.Queue(std::string(bytes), delayMs);
  }
  void CancelPending() override { server_.outbound_.clear(); }
  uint32_t HostBaud() const override { return server_.ReadHostBaud(); }
  uint64_t NowMs() const override { return (server_.NowNs() - server_.startNs_) / kNsPerMs; }

 private:
  PtyServer& server_;
};

PtyServer::PtyServer(std::unique_ptr<DeviceModel> model, ServerOptions options)
    : model_(std::move(model)),
      options_(std::move(options)),
      line_(std::make_unique<ServerLine>(*this)) {}

PtyServer::~PtyServer() {
  Stop();
}

const std::string& PtyServer::PortPath() const {
  return options_.linkPath.empty() ? slavePath_ : options_.linkPath;
}

uint64_t PtyServer::NowNs() const {
  return MonotonicNs();
}

uint32_t PtyServer::ReadHostBaud() const {
  // Termios requests on a master act on its slave: this is the rate the host has set.
  struct termios tio {};
  if (master_ < 0 || tcgetattr(master_, &tio) != 0) return 0;
  return BaudOf(cfgetospeed(&tio));
}

uint64_t PtyServer::LineTimeNs(uint32_t baud) {
  if (baud == 0) return 0;
  // Start bit, 8 data bits, stop bit; in nanoseconds, so that 57 600 baud (173 611 ns) does not
  // round to a slower or faster line.
  return 10u * kNsPerSecond / baud;
}

uint64_t PtyServer::ByteTimeNs(uint32_t baud) const {
  return options_.pace ? LineTimeNs(baud) : 0;
}

bool PtyServer::Start(std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error != nullptr) *error = what + ": " + std::strerror(errno);
    return false;
  };
  if (!model_) {
    errno = EINVAL;
    return fail("no device model");
  }
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master_ < 0) return fail("posix_openpt");
  if (grantpt(master_) != 0 || unlockpt(master_) != 0) return fail("grantpt/unlockpt");
  std::array<char, 128> name{};
  if (ptsname_r(master_, name.data(), name.size()) != 0) return fail("ptsname");
  slavePath_ = name.data();
  slaveHold_ = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slaveHold_ < 0) return fail("open " + slavePath_);
  // Raw 9600 8N1 until the host configures it: a fresh terminal would echo and edit lines.
  struct termios tio {};
  tcgetattr(slaveHold_, &tio);
  cfmakeraw(&tio);
  cfsetispeed(&tio, B9600);
  cfsetospeed(&tio, B9600);
  tcsetattr(slaveHold_, TCSANOW, &tio);
  if (!options_.linkPath.empty()) {
    std::error_code ec;
    std::filesystem::path link(options_.linkPath);
    // Only a symlink (one left by an earlier run, or any other) is replaced; a file, a folder
    // or a device at that path belongs to someone else.
    const auto status = std::filesystem::symlink_status(link, ec);
    if (std::filesystem::exists(status) && !std::filesystem::is_symlink(status)) {
      errno = EEXIST;
      return fail("--link " + options_.linkPath +
                  " exists and is not a symlink; refusing to replace it");
    }
    if (link.has_parent_path()) std::filesystem::create_directories(link.parent_path(), ec);
    std::filesystem::remove(link, ec);
    std::filesystem::create_symlink(slavePath_, link, ec);
    if (ec) {
      errno = ec.value();
      return fail("symlink " + options_.linkPath);
    }
    linkMade_ = true;
  }
  startNs_ = NowNs();
  running_ = true;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void PtyServer::Stop() {
  if (stopped_) return;
  stopped_ = true;
  running_ = false;
  if (thread_.joinable()) thread_.join();
  if (model_) {
    std::lock_guard<std::mutex> lock(mutex_);
    model_->Stop();
  }
  if (!options_.linkPath.empty() && !slavePath_.empty() && linkMade_) {
    // Removed only while it is still the symlink made here.
    std::error_code ec;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(options_.linkPath, ec)) &&
        std::filesystem::read_symlink(options_.linkPath, ec) == slavePath_) {
      std::filesystem::remove(options_.linkPath, ec);
    }
  }
  if (slaveHold_ >= 0) close(slaveHold_);
  if (master_ >= 0) close(master_);
  slaveHold_ = master_ = -1;
}

void PtyServer::SetFaults(const FaultPlan& plan) {
  std::lock_guard<std::mutex> lock(mutex_);
  options_.faults = plan;
  answersSeen_ = 0;
}

void PtyServer::Queue(std::string bytes, uint32_t delayMs) {
  if (!ApplyFaults(options_.faults, answersSeen_, bytes)) return;
  uint64_t ready = NowNs() + (uint64_t{delayMs} + options_.faults.delayMs) * kNsPerMs;
  if (!outbound_.empty()) ready = std::max(ready, outbound_.back().readyNs);
  outbound_.push_back({std::move(bytes), ready});
}

void PtyServer::PumpInput(uint64_t nowNs) {
  std::array<char, 512> chunk{};
  for (;;) {
    ssize_t n = read(master_, chunk.data(), chunk.size());
    if (n <= 0) break;
    bytesIn_ += static_cast<uint64_t>(n);
    uint32_t baud = ReadHostBaud();
    wireNs_ += LineTimeNs(baud) * static_cast<uint64_t>(n);
    uint64_t byteNs = ByteTimeNs(baud);
    for (ssize_t i = 0; i < n; ++i) {
      // Paced, a byte has arrived once its ten bits have crossed the line after the one before.
      lastInboundNs_ = std::max(lastInboundNs_, nowNs) + byteNs;
      inbound_.push_back({chunk[static_cast<size_t>(i)], baud, lastInboundNs_});
    }
  }
  // Hand over every byte that has arrived, in runs of the same baud rate.
  std::string run;
  while (!inbound_.empty() && inbound_.front().arrivalNs <= nowNs) {
    uint32_t baud = inbound_.front().baud;
    run.clear();
    while (!inbound_.empty() && inbound_.front().arrivalNs <= nowNs &&
           inbound_.front().baud == baud) {
      run += inbound_.front().byte;
      inbound_.pop_front();
    }
    if (options_.faults.echo) outbound_.push_back({run, nowNs});
    model_->Receive(run, baud, *line_);
  }
}

void PtyServer::PumpOutput(uint64_t nowNs) {
  while (!outbound_.empty()) {
    Pending& next = outbound_.front();
    if (next.readyNs > nowNs) return;
    size_t count = next.bytes.size();
    uint64_t byteNs = ByteTimeNs(ReadHostBaud());
    if (byteNs > 0) {
      // A byte is delivered when its ten bits have crossed the line, not when they start.
      count = std::min<uint64_t>(count, (nowNs - next.readyNs) / byteNs);
      if (count == 0) return;
    }
    ssize_t n = write(master_, next.bytes.data(), count);
    if (n <= 0) return;  // the host is not reading: try again later
    bytesOut_ += static_cast<uint64_t>(n);
    wireNs_ += LineTimeNs(ReadHostBaud()) * static_cast<uint64_t>(n);
    next.bytes.erase(0, static_cast<size_t>(n));
    next.readyNs += byteNs * static_cast<uint64_t>(n);
    if (!next.bytes.empty()) return;
    uint64_t end = next.readyNs;
    outbound_.pop_front();
    if (!outbound_.empty()) outbound_.front().readyNs = std::max(outbound_.front().readyNs, end);
  }
}

void PtyServer::Run() {
  uint64_t nextTick = NowNs();
  while (running_) {
    uint64_t now = NowNs();
    uint64_t waitNs = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      uint64_t soonest = nextTick;
      if (!outbound_.empty()) {
        // The next answer byte is due when its own byte time has passed.
        soonest = std::min(soonest, outbound_.front().readyNs + ByteTimeNs(ReadHostBaud()));
      }
      if (!inbound_.empty()) {
        // Bytes still crossing a paced line are handed over in batches: when the last byte the
        // host has sent arrives, or once the first waiting byte has waited kInboundBatchNs,
        // whichever comes first. The server then wakes a few times per line, not per byte.
        soonest = std::min(soonest, std::min(inbound_.back().arrivalNs,
                                             inbound_.front().arrivalNs + kInboundBatchNs));
      }
      waitNs = soonest > now ? std::min<uint64_t>(soonest - now, kTickMs * kNsPerMs) : 0;
    }
    // Waits to the nanosecond: a whole-millisecond wait would hold every paced byte up to a
    // millisecond longer than its line time.
    struct pollfd pfd {
      master_, POLLIN, 0
    };
    const struct timespec wait {
      static_cast<time_t>(waitNs / kNsPerSecond), static_cast<long>(waitNs % kNsPerSecond)
    };
    ppoll(&pfd, 1, &wait, nullptr);
    now = NowNs();
    std::lock_guard<std::mutex> lock(mutex_);
    PumpInput(now);
    if (now >= nextTick) {
      model_->Tick(*line_);
      nextTick = now + kTickMs * kNsPerMs;
    }
    PumpOutput(NowNs());
  }
}

}  // namespace sim
