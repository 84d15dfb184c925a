// A paced line hands the bytes the host sent to the model in a few batches, not byte by byte,
// and nothing is lost or reordered on the way.
#include <gtest/gtest.h>

#include <string>

#include "serial/serial.h"
#include "support/sim_support.h"

namespace {

using tavotest::ScriptModel;
using tavotest::Served;

TEST(PacedInputTest, ALongWriteArrivesInBatches) {
  int calls = 0;
  sim::ServerOptions options;
  options.pace = true;
  Served<> device(options, [&calls](std::string_view bytes, uint32_t, sim::Line& line) {
    ++calls;
    if (bytes.find('\r') != std::string_view::npos) line.Send("ok\r");
  });
  SerialPort port;
  ASSERT_EQ(TSOpen(port, device.port(), 9600), 1);
  std::string line;
  for (int i = 0; i < 300; ++i) line += static_cast<char>('a' + i % 26);
  line += '\r';
  ASSERT_EQ(TSWrite(port, line.data(), line.size(), nullptr), static_cast<int>(line.size()));
  ASSERT_EQ(TSWait(port, 2000, '\r'), '\r');
  EXPECT_EQ(device.Heard(), line);
  // 301 bytes take about 314 ms at 9600 baud; one call per byte would be 301 calls.
  EXPECT_LT(device.With([&calls](ScriptModel&) { return calls; }), 100);
}

}  // namespace
