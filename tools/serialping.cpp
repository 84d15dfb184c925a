// serialping PORT TEXT: opens PORT at 9600 baud, sends TEXT and a carriage return, waits up to
// two seconds for a prompt (">") and prints what came back.
#include <algorithm>
#include <cstdio>
#include <string>

#include "log/log.h"
#include "serial/serial.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: serialping PORT TEXT\n");
    return 2;
  }
  SerialPort port;
  int rc = TSOpen(port, argv[1], 9600);
  if (rc < 0) {
    std::fprintf(stderr, "serialping: cannot open %s (error %d)\n", argv[1], rc);
    return 1;
  }
  std::string line = std::string(argv[2]) + "\r";
  std::printf("> %s\n", argv[2]);
  TSPurge(port, 1);
  TSWrite(port, line.data(), line.size(), nullptr);
  int found = TSWait(port, 2000, '>');
  char answer[256];
  size_t size = 0;
  TSRead(port, answer, sizeof answer - 1, &size);
  answer[size] = '\0';
  // A console answer starts and ends its lines with CR: one "< " line per non-empty line.
  std::string text(answer, size);
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find_first_of("\r\n", at), text.size());
    if (end > at) std::printf("< %s\n", text.substr(at, end - at).c_str());
    at = end + 1;
  }
  TSClose(port);
  return found > 0 ? 0 : 1;
}
