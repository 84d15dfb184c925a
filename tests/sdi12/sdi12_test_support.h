// A comm device with a digital sensor served in-process, and an SDI-12 channel on it in
// pass-through mode.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "console/device_link.h"
#include "sdi12/sdi12.h"
#include "serial/serial.h"
#include "sim/models/comm_device.h"
#include "support/sim_support.h"
#include "support/test_support.h"

namespace sditest {

class ServedCommDevice : public tavotest::Served<sim::CommDevice> {
 public:
  explicit ServedCommDevice(const sim::ModelOptions& options, const std::string& device = "gcd")
      : Served(std::make_unique<sim::CommDevice>(device, options)) {}
  // Runs `fn` on the sensor (which must be there).
  template <typename Fn>
  auto Sensor(Fn fn) {
    return With([&fn](sim::CommDevice& d) { return fn(*d.sensor()); });
  }
  std::vector<std::string> Heard() {
    return Sensor([](sim::DigitalSensor& s) { return s.Heard(); });
  }
};

// The comm device, a link open on it at 9600 baud, the channel, and pass-through switched on.
struct Bench {
  explicit Bench(std::initializer_list<sim::ModelOptions::value_type> options,
                 const std::string& kind = "gcd")
      : device(sim::ModelOptions(options), kind), link(DeviceLinkCreate(log.get())) {
    EXPECT_EQ(TSOpen(*link, device.port(), 9600), 1);
    channel = SDIChannelCreate(log.get(), link.get());
    EXPECT_EQ(TSWrite(*link, "[", 1, nullptr), 1);
  }
  tavotest::CapturedLog log;
  ServedCommDevice device;
  std::unique_ptr<DeviceLink> link;
  std::unique_ptr<SDIChannel> channel;
};

}  // namespace sditest
