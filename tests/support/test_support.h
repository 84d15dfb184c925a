// Shared pieces for the tests: temporary folders, a log channel whose lines can be read back,
// devices served in-process and the tavosim program.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "log/log.h"

namespace tavotest {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

// A log channel on a file of its own; Lines() gives what has been written so far, without the
// time stamps ("TAG: message").
class CapturedLog {
 public:
  explicit CapturedLog(uint32_t level = LOG_TRACE);
  LogChannel* get() const { return channel_.get(); }
  std::vector<std::string> Lines() const;
  // True when some line contains `text`.
  bool Contains(const std::string& text) const;
  // Number of lines that contain `text`.
  int Count(const std::string& text) const;
  std::string Text() const;

 private:
  TempDir dir_;
  std::unique_ptr<LogChannel> channel_;
};

// Runs the tavosim program with `args` and stops it (SIGTERM) on destruction.
class TavosimProcess {
 public:
  explicit TavosimProcess(const std::vector<std::string>& args);
  ~TavosimProcess();
  TavosimProcess(const TavosimProcess&) = delete;
  TavosimProcess& operator=(const TavosimProcess&) = delete;
  // The port path it printed first; empty when it failed to start.
  const std::string& port() const { return port_; }
  // Sends SIGTERM and waits; returns the exit status (or -1).
  int Stop();

 private:
  pid_t pid_ = -1;
  std::string port_;
};

// Memory contents by address.
using ByteMap = std::map<uint32_t, uint8_t>;

// The byte at `address`, or 0xFF (erased flash) where `memory` holds none.
uint8_t ByteAt(const ByteMap& memory, uint32_t address);

// The bytes of a TI-TXT text ("@ADDR" lines, hex bytes, "q"), read independently of the
// updater's own loader; also reads the flash part of a simulator state file.
ByteMap ParseTiTxt(const std::string& text);

// Path of a program built by this project (for example "tavobsl" or "tavosim").
std::string BuiltProgram(const std::string& name);

// Runs a shell command and returns its exit status; its standard output lands in `out`.
int RunCommand(const std::string& command, std::string* out = nullptr);

}  // namespace tavotest
