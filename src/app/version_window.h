// The firmware version gate: whether this updater may replace the firmware a device runs.
#pragma once

#include <string>

#include "app/ui_port.h"
#include "session/instrument_types.h"

struct LogChannel;

// What the gate says and to whom.
struct GateContext {
  std::string caption;         // the product title ("7QA Sensor Firmware Updater")
  std::string instrumentName;  // the kind this updater serves
  bool extendedMode = false;   // factory or representative mode: the user may override
  UpdateUI* ui = nullptr;
  LogChannel* log = nullptr;
};

// True when the workflow may go on: no version window, a version inside it (bounds inclusive),
// or, in factory or representative mode, the user chose OK on "Wrong Firmware Version". Outside
// those modes a refusal is shown with ErrorOK and gives false; the workflows then return -120.
bool CheckFirmwareWindow(const InstrumentInfo& info, const GateContext& gate);

// A version in hundredths written with two decimals: 249 is "2.49".
std::string VersionWithTwoDecimals(uint32_t version);
