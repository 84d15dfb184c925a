// Devices served in-process for the tests: a model built from a function, and a server
// wrapper that starts it and fails the test when it cannot.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "sim/model.h"
#include "sim/pty_server.h"

namespace tavotest {

// A device whose answers come from a function of what it heard; it also records every byte the
// host sent (`heard`), for checks of the exact command lines.
class ScriptModel : public sim::DeviceModel {
 public:
  using Script = std::function<void(std::string_view bytes, uint32_t baud, sim::Line& line)>;
  explicit ScriptModel(Script script) : script_(std::move(script)) {}
  void Receive(std::string_view bytes, uint32_t baud, sim::Line& line) override {
    heard += bytes;
    if (script_) script_(bytes, baud, line);
  }
  std::string heard;

 private:
  Script script_;
};

// Serves a model on a fresh pseudo-terminal for the life of the object.
template <typename Model = ScriptModel>
class Served {
 public:
  template <typename... Args>
  explicit Served(Args&&... args) : Served(sim::ServerOptions{}, std::forward<Args>(args)...) {}
  template <typename... Args>
  explicit Served(sim::ServerOptions options, Args&&... args)
      : server_(std::make_unique<Model>(std::forward<Args>(args)...), std::move(options)) {
    Start();
  }
  // Serves a model made elsewhere (a registry or a factory); a missing one fails the test.
  explicit Served(std::unique_ptr<Model> model, sim::ServerOptions options = {})
      : server_(Present(std::move(model)), std::move(options)) {
    Start();
  }
  const char* port() const { return server_.PortPath().c_str(); }
  sim::PtyServer& server() { return server_; }
  // Runs `fn` on the model while the server is not touching it.
  template <typename Fn>
  auto With(Fn fn) {
    return server_.template WithModel<Model>(fn);
  }
  // What the host has sent so far (ScriptModel only).
  std::string Heard() {
    return With([](Model& m) { return m.heard; });
  }

 private:
  static std::unique_ptr<Model> Present(std::unique_ptr<Model> model) {
    EXPECT_NE(model, nullptr);
    return model;
  }
  void Start() {
    std::string error;
    EXPECT_TRUE(server_.Start(&error)) << error;
  }

  sim::PtyServer server_;
};

// A script answering every carriage return with `answer`.
inline ScriptModel::Script AnswerEachLine(std::string answer) {
  return [answer](std::string_view bytes, uint32_t, sim::Line& line) {
    for (char c : bytes) {
      if (c == '\r') line.Send(answer);
    }
  };
}

}  // namespace tavotest
