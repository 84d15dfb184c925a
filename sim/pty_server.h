// Serves one device model on a pseudo-terminal: the updater opens SlavePath() like any serial
// port, and the model answers on the master side from a thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "sim/faults.h"
#include "sim/model.h"

namespace sim {

struct ServerOptions {
  bool pace = false;  // deliver bytes both ways at the host's line rate (10 bits a byte)
  FaultPlan faults;
  std::string linkPath;  // when set, a symlink to the port (removed again on stop); an existing
                         // path is replaced only when it is a symlink
};

class PtyServer {
 public:
  PtyServer(std::unique_ptr<DeviceModel> model, ServerOptions options = {});
  ~PtyServer();
  PtyServer(const PtyServer&) = delete;
  PtyServer& operator=(const PtyServer&) = delete;

  // Creates the pseudo-terminal and starts serving. False with `error` set on failure.
  bool Start(std::string* error = nullptr);
  // Stops serving, lets the model save its state and closes the pseudo-terminal.
  void Stop();

  // The path the updater opens (the symlink when one was asked for).
  const std::string& PortPath() const;
  const std::string& SlavePath() const { return slavePath_; }

  // Replaces the fault plan (counts start again).
  void SetFaults(const FaultPlan& plan);

  // Runs `fn` on the model while the server is not touching it.
  template <typename Model, typename Fn>
  auto WithModel(Fn fn) {
    std::lock_guard<std::mutex> lock(mutex_);
    return fn(static_cast<Model&>(*model_));
  }

  // Bytes the host has sent so far, and answer bytes sent to it (for checks and benchmarks).
  uint64_t BytesFromHost() const { return bytesIn_; }
  uint64_t BytesToHost() const { return bytesOut_; }
  // The least time those bytes need on a real line, each at the rate the host's side was set
  // to when it crossed (10 bits a byte), in nanoseconds; counted whether or not the server paces.
  uint64_t WireNs() const { return wireNs_; }

 private:
  class ServerLine;
  struct Pending {
    std::string bytes;
    uint64_t readyNs;  // when the next byte may go out
  };
  struct Inbound {
    char byte;
    uint32_t baud;
    uint64_t arrivalNs;
  };

  void Run();
  uint64_t NowNs() const;
  uint32_t ReadHostBaud() const;
  void Queue(std::string bytes, uint32_t delayMs);
  void PumpInput(uint64_t nowNs);
  void PumpOutput(uint64_t nowNs);
  // One byte's time on the line at `baud`; ByteTimeNs is that when pacing, else 0.
  static uint64_t LineTimeNs(uint32_t baud);
  uint64_t ByteTimeNs(uint32_t baud) const;

  std::unique_ptr<DeviceModel> model_;
  ServerOptions options_;
  std::unique_ptr<ServerLine> line_;
  int master_ = -1;
  int slaveHold_ = -1;  // keeps the slave open so a host that closes leaves no hang-up behind
  std::string slavePath_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::mutex mutex_;
  std::deque<Pending> outbound_;
  std::deque<Inbound> inbound_;
  uint64_t lastInboundNs_ = 0;
  uint32_t answersSeen_ = 0;
  uint64_t startNs_ = 0;
  std::atomic<uint64_t> bytesIn_{0};
  std::atomic<uint64_t> bytesOut_{0};
  std::atomic<uint64_t> wireNs_{0};
  bool stopped_ = false;
  bool linkMade_ = false;  // linkPath is a symlink this server made
};

}  // namespace sim
