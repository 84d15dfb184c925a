// serialping PORT TEXT: opens PORT at 9600 baud, sends TEXT and a carriage return, waits up to
// two seconds for a prompt (">") and prints what came back.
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
  for (size_t i = 0; i < size; ++i) {
    if (answer[i] == '\r') answer[i] = '\n';
  }
  std::printf("< %s\n", answer);
  TSClose(port);
  return found > 0 ? 0 : 1;
}
