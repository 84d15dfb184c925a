// Running the tavobsl program from a test and keeping what it printed.
#pragma once

#include <string>

#include "support/test_support.h"

namespace clitest {

struct Outcome {
  int status = -1;
  std::string out;
};

// tavobsl ARGS with `env` (assignments such as "XDG_DATA_HOME=/x") before it; `out` holds
// stdout and stderr together.
inline Outcome Tavobsl(const std::string& args, const std::string& env = "") {
  Outcome r;
  r.status = tavotest::RunCommand(
      env + " " + tavotest::BuiltProgram("tavobsl") + " " + args + " 2>&1", &r.out);
  return r;
}

// The same with only stderr in `out`.
inline Outcome Errors(const std::string& args, const std::string& env = "") {
  Outcome r;
  r.status = tavotest::RunCommand(
      env + " " + tavotest::BuiltProgram("tavobsl") + " " + args + " 2>&1 >/dev/null", &r.out);
  return r;
}

}  // namespace clitest
