// The settings of the simulated meters and comm devices (kinds 6-9, 11-17, 20, 21): which
// "get -WORD" / "set -WORD VALUE" settings each kind keeps, the values a configured device
// starts with and the firmware's defaults it falls back to when its INFO memory is wiped, the
// numbered record sets ("get -user", "get -user N", "set -user N DATA", the same for "eqn"),
// the calibration list ("get -cal N", "set -cal N TEXT") and the clock in seconds
// ("set -sec N").
//
// Options: --setting-WORD VALUE (a configured value), --user-records N and --eqn-records N
// (records a configured device holds; kinds 15 and 16 default to 2 user records and kind 15 to
// 2 equations), --cal-entries N (kind 14's calibration list, default 3).
#pragma once

#include <map>
#include <string>

#include "sim/model.h"

namespace sim {

class InstrumentConsole;

struct MeterSettingValues {
  std::map<std::string, std::string> configured;  // a configured device's values
  std::map<std::string, std::string> defaults;    // the firmware's values after a wipe
};

// The settings a device of `kind` keeps beyond its name and serial number; empty for kinds
// that are not meters.
MeterSettingValues MeterSettingsOf(int kind, const ModelOptions& options);

// Installs the meter's own commands on `console` (nothing for other kinds).
void InstallMeterSettings(InstrumentConsole& console);

}  // namespace sim
