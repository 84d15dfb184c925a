// tavoweb: the local web server that plays the version and feedback services.
//   tavoweb [--port N] [--root DIR] [--feedback-dir DIR] [--fault SPEC] [--doc PATH=TEXT] [-v]
// Prints its base URL ("http://127.0.0.1:PORT") on the first line and serves until SIGINT or
// SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "sim/web/web_server.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: tavoweb [--port N] [--root DIR] [--feedback-dir DIR] [--fault SPEC]\n"
               "               [--doc PATH=TEXT] [-v]\n"
               "  SPEC: none, 404, 500, slow=MS, refuse, stall, incomplete\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  sim::WebServerOptions options;
  std::vector<std::pair<std::string, std::string>> documents;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "-v" || arg == "--verbose") {
      options.verbose = true;
    } else if (!hasValue) {
      return Usage();
    } else if (arg == "--port") {
      char* end = nullptr;
      const long port = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || port < 0 || port > 65535) return Usage();
      options.port = static_cast<int>(port);
    } else if (arg == "--root") {
      options.root = argv[++i];
    } else if (arg == "--feedback-dir") {
      options.feedbackDir = argv[++i];
    } else if (arg == "--fault") {
      if (!sim::ParseWebFault(argv[++i], options)) return Usage();
    } else if (arg == "--doc") {
      const std::string doc = argv[++i];
      const size_t equals = doc.find('=');
      if (equals == std::string::npos || doc.empty() || doc.front() != '/') return Usage();
      documents.emplace_back(doc.substr(0, equals), doc.substr(equals + 1));
    } else {
      return Usage();
    }
  }

  // Block the stop signals before any thread starts, so only sigwait below receives them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  sim::WebServer server(options);
  for (const auto& [path, body] : documents) server.SetDocument(path, body);
  if (!server.Start()) {
    std::fprintf(stderr, "tavoweb: cannot use port %d: %s\n", options.port, std::strerror(errno));
    return 1;
  }
  std::printf("%s\n", server.url().c_str());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  server.Stop();
  return 0;
}
