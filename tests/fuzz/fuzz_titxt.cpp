// libFuzzer target: any bytes as a TI-TXT file for the loader, then the dump of whatever it
// kept. The loader takes a path, so the input goes through an in-memory file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bsl/bsl.h"
#include "bsl/image.h"

namespace {

int MemoryFile() {
  static const int fd = memfd_create("fuzz_titxt", 0);
  return fd;
}

std::string PathOf(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static HostBSL bsl{nullptr};
  const int fd = MemoryFile();
  if (fd < 0) std::abort();
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
    std::abort();
  }
  const int result = BSLLoadTIFile(bsl, PathOf(fd).c_str());
  if (result == 1) {
    // What was kept must be a well-formed packed text: sections of six-character headers and
    // whole four-digit words, exactly imageLength characters.
    const char* text = bsl.imageText.get();
    if (text == nullptr || std::strlen(text) != bsl.imageLength) std::abort();
    size_t digits = 0;
    for (const char* p = text; *p != '\0'; ++p) {
      if (*p == '@') {
        if (digits % 4 != 0 || std::strlen(p) < 6) std::abort();
        p += 5;
        digits = 0;
      } else {
        ++digits;
      }
    }
    if (digits % 4 != 0) std::abort();
    for (uint32_t v : bsl.vectors) {
      if (v > 0xFFFF) std::abort();
    }
    BSLImageSections(bsl);
    if (BSLWriteTIFile(bsl, "/dev/null") != 1) std::abort();
  } else if (result != kBslInvalidFile) {
    std::abort();
  }
  return 0;
}
