/*
 * Implements the shared test helpers. TempDir makes a temporary folder and removes it recursively
 * on destruction. CapturedLog writes a log file and reads it back one line at a time with the
 * stamp cut off. TavosimProcess forks tavosim and reads its first output line as the port. Other
 * helpers read TI-TXT text into a ByteMap, find built programs and run shell commands. A
 * namespace-scope initializer sets XDG_DATA_HOME into the build tree. Programs later started
 * through fork/execv or popen inherit it.
 */
#include "support/test_support.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tavotest {
namespace {

// The programs the tests start (tavobsl keeps a diagnostic log in the user's data folder by
// default) write into the build tree, never into the home folder of whoever runs the tests.
const bool kDataFolderInBuildTree = [] {
  // The last argument 1 replaces any value the user already has. The variable exists only so that
  // this call runs during static initialization.
  setenv("XDG_DATA_HOME", TAVO_BINARY_DIR "/test-data", 1);
  return true;
}();

}  // namespace

TempDir::TempDir() {
  // mkdtemp replaces the trailing XXXXXX in place, so the pattern is copied into a writable,
  // NUL-terminated buffer.
  std::string pattern = (std::filesystem::temp_directory_path() / "tavotest.XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // If mkdtemp fails, path_ stays empty and the destructor skips removal.
  if (mkdtemp(buffer.data()) != nullptr) path_ = buffer.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // Copies the whole file in binary. A file that cannot be opened yields an empty string.
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  // trunc replaces any earlier content rather than appending to it.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// dir_ is declared before channel_, so the folder exists by the time this initializer builds the
// file path inside it.
CapturedLog::CapturedLog(uint32_t level)
    : channel_(LogOpen(dir_.File("log.txt").c_str(), level, true)) {}

std::string CapturedLog::Text() const {
  return ReadFile(channel_->path);
}

std::vector<std::string> CapturedLog::Lines() const {
  std::vector<std::string> lines;
  std::istringstream in(Text());
  std::string line;
  while (std::getline(in, line)) {
    // Drops a CR left by CRLF line ends, so comparisons see the bare text.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Keeps what follows the first " - ". For example, "stamp - TAG: message" becomes "TAG:
    // message", and a line without " - " is kept whole.
    size_t dash = line.find(" - ");
    lines.push_back(dash == std::string::npos ? line : line.substr(dash + 3));
  }
  return lines;
}

bool CapturedLog::Contains(const std::string& text) const {
  return Count(text) > 0;
}

// Counts lines, not occurrences: a line holding `text` twice adds one.
int CapturedLog::Count(const std::string& text) const {
  int count = 0;
  for (const auto& line : Lines()) {
    if (line.find(text) != std::string::npos) ++count;
  }
  return count;
}

TavosimProcess::TavosimProcess(const std::vector<std::string>& args) {
  int out[2];
  // On a failed pipe, pid_ stays -1 and port_ empty, so port() reports the failure and Stop
  // returns -1.
  if (pipe(out) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    // Only standard output goes into the pipe; the child's standard error stays the test's.
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    std::string program = BuiltProgram("tavosim");
    std::vector<char*> argv;
    argv.push_back(program.data());
    // execv wants non-const char pointers; the copies own the strings until exec replaces the
    // process.
    std::vector<std::string> copies(args);
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // If execv fails, _exit ends the child at once without running the test process's exit
    // handlers or destructors twice.
    _exit(127);
  }
  // The parent closes its write end so fgets sees end of file if tavosim exits without printing.
  close(out[1]);
  FILE* in = fdopen(out[0], "r");
  std::array<char, 256> line{};
  // Blocks until the first line or end of file, and reads at most 255 characters of it.
  if (in != nullptr && std::fgets(line.data(), line.size(), in) != nullptr) {
    port_ = line.data();
    while (!port_.empty() && (port_.back() == '\n' || port_.back() == '\r')) port_.pop_back();
  }
  if (in != nullptr) std::fclose(in);
}

TavosimProcess::~TavosimProcess() {
  Stop();
}

int TavosimProcess::Stop() {
  // pid_ is -1 after a failed start or an earlier Stop, so the destructor's call after an explicit
  // Stop does nothing.
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  // A child ended by a signal rather than by exit reports -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

uint8_t ByteAt(const ByteMap& memory, uint32_t address) {
  auto it = memory.find(address);
  return it == memory.end() ? 0xFF : it->second;
}

ByteMap ParseTiTxt(const std::string& text) {
  ByteMap bytes;
  std::istringstream in(text);
  std::string token;
  uint32_t address = 0;
  // Reads whitespace-separated tokens, so line breaks do not matter, and stops at "q" or at the
  // end of the text.
  while (in >> token && token != "q") {
    if (token[0] == '@') {
      // "@" sets the address and each byte token after it takes the next address. For example,
      // "@F000 31 40" stores 0x31 at 0xF000 and 0x40 at 0xF001.
      address = static_cast<uint32_t>(std::stoul(token.substr(1), nullptr, 16));
    } else {
      bytes[address++] = static_cast<uint8_t>(std::stoul(token, nullptr, 16));
    }
  }
  return bytes;
}

std::string BuiltProgram(const std::string& name) {
  // tavosim's path is fixed at build time; other names are searched for.
  if (name == "tavosim") return TAVOSIM_PATH;
  // The first executable match in this order wins. With none, the top-level path is returned even
  // if nothing is there.
  for (const char* dir : {"/cli/", "/tools/", "/sim/", "/"}) {
    std::string path = std::string(TAVO_BINARY_DIR) + dir + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return std::string(TAVO_BINARY_DIR) + "/" + name;
}

int RunCommand(const std::string& command, std::string* out) {
  // popen runs the command through the shell and captures only its standard output.
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  std::array<char, 4096> buffer{};
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
    if (out != nullptr) out->append(buffer.data(), n);
  }
  int status = pclose(pipe);
  // A command that did not exit normally reports -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tavotest
