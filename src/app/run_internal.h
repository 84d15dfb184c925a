// The context one Start run works in, shared by the Start run and both workflows.
#pragma once

#include <memory>
#include <string>

#include "app/run.h"
#include "log/log.h"
#include "session/instrument_types.h"
#include "session/session.h"

namespace app_internal {

struct Run {
  Run(const RunParameters& params, UpdateUI& ui);
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  const RunParameters p;
  UpdateUI& ui;
  std::unique_ptr<LogChannel> log;  // this run's view of the error log
  std::unique_ptr<TPSession> session;
  std::unique_ptr<HostBSL> bsl;
  InstrumentInfo info;
  bool settingsMissing = false;
  bool keepGoing = true;
  int restoreResult = 0;     // 0: no restore was made
  bool programming = false;  // between the first erase and the end of a good upload
  uint32_t uploadTotal = 0;  // bytes of image of the upload under way
  int cause = 0;             // RunResult::cause
  int progress = 0;
  double progressPosition = 0;

  // ErrorOK with this run's log.
  void Tell(const std::string& text, const std::string& title, MessageKind kind);
  // The OK or Cancel question; true for OK. The answer is logged.
  bool Ask(const std::string& text, const std::string& title);
  void Status(const std::string& text);
  void Position(int position);
  void Step(int n);
  // False once the user asked to stop.
  bool KeepGoing();
  // The bootloader engine's progress hook.
  bool ReportProgress(uint32_t total, uint32_t done, int stage, char op);
  // The engine error text E(rc).
  std::string EngineError(int rc) const;
  bool SettingsFileExists() const;
  int SettingsFileKind() const;
  // The settings file's text (at most 1 MiB), empty when there is none or it cannot be read.
  std::string SettingsFileText() const;
  // True when the settings file kept by an earlier run is to be restored instead of the
  // settings of the connected device of `kind`, which runs `version` and names itself
  // `deviceId` (under the file's key `idKey`; empty: it does not say) (see run.cpp).
  bool KeptSettingsBelong(int kind, uint32_t version, const char* idKey,
                          const char* deviceId) const;
  // Before writing into a device found in its bootloader: 1 to go on, or the refusal's code.
  int CheckResumeTarget(const std::string& portText);
  // INFO erase, flash erase, upload and vectors, with their messages. 1 or the failure.
  int Program(bool instrument);
};

// Texts both workflows show.
std::string PortInUseText(const std::string& portDisplay);
std::string PortMissingText(const std::string& portDisplay);
std::string RetrieveQuestion(const Run& r);
std::string SettingsErrorText(const Run& r);

int RunInstrumentUpdate(Run& r);
int RunSensorUpdate(Run& r);

}  // namespace app_internal
