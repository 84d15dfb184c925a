// A local web server that plays the version service and the feedback service, so the updater's
// web features are tried and tested without the internet. Listens on 127.0.0.1 only.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// What the server does wrong, for every request.
enum class WebFault {
  kNone,
  kNotFound,     // 404 to everything
  kServerError,  // 500 to everything
  kSlow,         // answers after `slowMs`
  kRefuse,       // holds its port without listening: connections are refused
  kStallUpload,  // takes a post's headers and then reads nothing more of its body
};

struct WebServerOptions {
  int port = 0;             // 0: a free port, chosen by the system
  std::string root;         // version documents are the files below this folder
  std::string feedbackDir;  // each feedback post is stored as a folder below this one
  WebFault fault = WebFault::kNone;
  int slowMs = 0;
  bool completed = true;  // the feedback answer holds "Script Completed"
  bool verbose = false;   // one line per request on stderr
};

// Reads a fault spec: "none", "404", "500", "slow=MS", "refuse", "stall", or "incomplete" (the
// feedback answer lacks "Script Completed"). False for anything else.
bool ParseWebFault(std::string_view spec, WebServerOptions& options);

// One part of a feedback post, in the order it arrived.
struct WebPart {
  std::string name;
  std::string filename;  // empty for a text field
  std::string contentType;
  std::string content;
};

struct WebPost {
  std::string folder;  // where it was stored (empty without a feedback folder)
  std::string contentType, accept, userAgent, cookie;
  std::vector<WebPart> parts;
};

class WebServer {
 public:
  explicit WebServer(WebServerOptions options);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Binds and starts serving on a thread of its own. False when the port cannot be had.
  bool Start();
  void Stop();
  int port() const { return port_; }
  // "http://127.0.0.1:PORT".
  std::string url() const;

  // A version document served at `path` (takes precedence over the root folder).
  void SetDocument(const std::string& path, const std::string& body);
  // Makes the path answer with a redirect to `target`.
  void SetRedirect(const std::string& path, const std::string& target);
  void SetFault(WebFault fault, int slowMs = 0);
  void SetCompleted(bool completed);
  // The feedback posts received so far (including any cut short).
  std::vector<WebPost> Posts() const;
  // Number of requests for `path` answered so far.
  int Requests(const std::string& path) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace sim
