// Two trivial devices for trying the serial layer: one that echoes every byte, and a console
// that answers every line with a fixed prompt.
#include "sim/model.h"

namespace sim {
namespace {

class EchoModel : public DeviceModel {
 public:
  void Receive(std::string_view bytes, uint32_t, Line& line) override { line.Send(bytes); }
};

// Answers each carriage-return-ended line with "\r" and the prompt, after `delay` ms.
class PromptModel : public DeviceModel {
 public:
  explicit PromptModel(const ModelOptions& options)
      : prompt_(OptionOr(options, "prompt", std::string(">"))),
        delayMs_(static_cast<uint32_t>(OptionOr(options, "delay", 0L))) {}

  void Receive(std::string_view bytes, uint32_t, Line& line) override {
    for (char c : bytes) {
      if (c == '\r') line.Send("\r" + prompt_, delayMs_);
    }
  }

 private:
  std::string prompt_;
  uint32_t delayMs_;
};

const bool kRegistered =
    RegisterModel(
        "echo", "sends back every byte it hears",
        [](const ModelOptions&) { return std::make_unique<EchoModel>(); },
        [](const ModelOptions& o, std::string& error) { return OnlyOptions(o, {}, error); }) &&
    RegisterModel(
        "prompt", "answers every line with a prompt (--prompt TEXT, --delay MS)",
        [](const ModelOptions& o) { return std::make_unique<PromptModel>(o); },
        [](const ModelOptions& o, std::string& error) {
          return OnlyOptions(o, {"prompt", "delay"}, error);
        });

}  // namespace
}  // namespace sim
