// The device side of the simulator: a device model sees the bytes the host sends and answers
// through its Line. Models speak the protocols from the device side only; they never include
// the updater's own layers.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// Options of a model, from the test or from tavosim's command line ("--version 2.05" gives
// {"version", "2.05"}).
using ModelOptions = std::map<std::string, std::string>;

std::string OptionOr(const ModelOptions& options, const std::string& key,
                     const std::string& fallback);
long OptionOr(const ModelOptions& options, const std::string& key, long fallback);

// The model's end of the wire.
class Line {
 public:
  virtual ~Line() = default;
  // Queues one answer for the host, to start `delayMs` after now (and never before what is
  // already queued). The answer passes through the fault plan as a whole.
  virtual void Send(std::string_view bytes, uint32_t delayMs = 0) = 0;
  // Drops every answer still queued (a device that resets forgets what it was saying).
  virtual void CancelPending() = 0;
  // The baud rate the host's side of the line is set to now.
  virtual uint32_t HostBaud() const = 0;
  // Milliseconds since the server started.
  virtual uint64_t NowMs() const = 0;
};

class DeviceModel {
 public:
  virtual ~DeviceModel() = default;
  // Bytes from the host in arrival order; `baud` is the host rate they were sent at, so a model
  // listening at another rate can treat them as noise.
  virtual void Receive(std::string_view bytes, uint32_t baud, Line& line) = 0;
  // Called about every 10 ms, for models that act on time (wake timers, restarts).
  virtual void Tick(Line& line) { (void)line; }
  // Called once when the server stops: a model that keeps state in a file saves it here.
  virtual void Stop() {}
};

using ModelFactory = std::function<std::unique_ptr<DeviceModel>(const ModelOptions&)>;
// Checks a model's options before it is made: false with `error` set for an option the model
// does not know or a value it cannot use.
using OptionCheck = std::function<bool(const ModelOptions& options, std::string& error)>;

// Adds a model under `name` (tavosim --device NAME). Returns true so it can initialise a
// namespace-scope constant: `const bool kRegistered = RegisterModel(...)`. Without `check` the
// model takes any options.
bool RegisterModel(const std::string& name, const std::string& description, ModelFactory factory,
                   OptionCheck check = nullptr);

// Runs the check the model registered. False with `error` set for an unknown model or options
// the model refuses; true for a model registered without a check.
bool CheckModelOptions(const std::string& name, const ModelOptions& options, std::string& error);

// An OptionCheck part: false with `error` naming the first option that is not in `known`.
bool OnlyOptions(const ModelOptions& options, std::initializer_list<const char*> known,
                 std::string& error);

// The same with a list built at run time; a key ending in '*' stands for every key that starts
// with what comes before it ("fault-*").
bool OnlyKnownOptions(const ModelOptions& options, const std::vector<std::string>& known,
                      std::string& error);
// OptionCheck parts for one option's value; each is true when the option is absent.
// A whole number within [low, high].
bool NumberOption(const ModelOptions& options, const char* key, long low, long high,
                  std::string& error);
// One of `choices`.
bool ChoiceOption(const ModelOptions& options, const char* key,
                  std::initializer_list<const char*> choices, std::string& error);
// A firmware version such as 2.05 (up to three digits, a point, one or two digits).
bool VersionOption(const ModelOptions& options, const char* key, std::string& error);

// A new model, or null for an unknown name.
std::unique_ptr<DeviceModel> MakeModel(const std::string& name, const ModelOptions& options);

struct ModelEntry {
  std::string name;
  std::string description;
};
std::vector<ModelEntry> ListModels();

}  // namespace sim
