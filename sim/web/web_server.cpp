#include "sim/web/web_server.h"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

namespace sim {
namespace {

constexpr const char* kFeedbackPath = "/php-bin/app_feedback.php";
// Sent with the root page; each post records whatever Cookie header the client sends back.
constexpr const char* kSessionCookie = "tavosim-session=feedback";
// How long a stalled upload is held before the server gives up on it.
constexpr auto kStallHold = std::chrono::seconds(120);

// A line break becomes the two characters backslash and n and a backslash is doubled, so each
// field stays on one line of fields.txt and can be read back unambiguously.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

// Keeps letters, digits, '.', '-' and '_' and turns the rest into '_'; a leading dot or an empty
// result gets a '_' in front, so "../x y.txt" becomes "_.._x_y.txt" and "" becomes "_".
std::string SafeFileName(const std::string& name) {
  std::string safe;
  for (char c : name) {
    const bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
    safe += ok ? c : '_';
  }
  if (safe.empty() || safe.front() == '.') safe.insert(safe.begin(), '_');
  return safe;
}

// A request path below the root folder, or empty when it would leave it.
std::string DocumentFile(const std::string& root, const std::string& path) {
  // Any "..", even inside "a..b", is refused; the path is appended to the root as it stands, so it
  // depends on the request path starting with '/'.
  if (root.empty() || path.find("..") != std::string::npos) return {};
  return root + path;
}

}  // namespace

bool ParseWebFault(std::string_view spec, WebServerOptions& options) {
  // "incomplete" only changes the feedback answer and leaves the fault as it was.
  if (spec == "none")
    options.fault = WebFault::kNone;
  else if (spec == "404")
    options.fault = WebFault::kNotFound;
  else if (spec == "500")
    options.fault = WebFault::kServerError;
  else if (spec == "refuse")
    options.fault = WebFault::kRefuse;
  else if (spec == "stall")
    options.fault = WebFault::kStallUpload;
  else if (spec == "incomplete")
    options.completed = false;
  else if (spec.rfind("slow=", 0) == 0) {
    // Skips the five characters of "slow=".
    const std::string ms(spec.substr(5));
    char* end = nullptr;
    const long value = std::strtol(ms.c_str(), &end, 10);
    // The empty test is needed because strtol on "" returns 0 with `end` on the terminator; the
    // delay must lie between 0 and 600000 ms.
    if (ms.empty() || *end != '\0' || value < 0 || value > 600000) return false;
    options.fault = WebFault::kSlow;
    options.slowMs = static_cast<int>(value);
  } else {
    return false;
  }
  return true;
}

struct WebServer::Impl {
  WebServerOptions options;
  httplib::Server server;
  std::thread thread;
  // Set only under the refuse fault, and closed by Stop.
  int heldSocket = -1;  // the refused port
  std::atomic<bool> listenEnded{false};
  mutable std::mutex mutex;
  std::condition_variable stopping;
  bool stopped = false;
  std::map<std::string, std::string> documents;
  std::map<std::string, std::string> redirects;
  std::map<std::string, int> requests;
  std::vector<WebPost> posts;

  // Waits `ms` or until the server stops; false when it stopped.
  bool Pause(std::chrono::milliseconds ms) {
    std::unique_lock lock(mutex);
    // wait_for with a predicate returns the predicate's value, so the negation is true when the
    // full time passed and false when Stop set `stopped`.
    return !stopping.wait_for(lock, ms, [this] { return stopped; });
  }

  // Answers a request when a fault says so; true when it did.
  bool Fault(httplib::Response& res) {
    // The fault is copied under the lock and the lock released before any pause, so a slow answer
    // does not hold the mutex against other handlers and setters.
    WebFault fault;
    int slowMs;
    {
      std::lock_guard lock(mutex);
      fault = options.fault;
      slowMs = options.slowMs;
    }
    if (fault == WebFault::kNotFound) {
      res.status = 404;
      res.set_content("Not Found", "text/plain");
      return true;
    }
    if (fault == WebFault::kServerError) {
      res.status = 500;
      res.set_content("Internal Server Error", "text/plain");
      return true;
    }
    // A slow request cut short by Stop gets 503; one that waited the full time goes on to a normal
    // answer.
    if (fault == WebFault::kSlow && !Pause(std::chrono::milliseconds(slowMs))) {
      res.status = 503;
      return true;
    }
    return false;
  }

  void Count(const std::string& path) {
    std::lock_guard lock(mutex);
    ++requests[path];
  }

  void Get(const httplib::Request& req, httplib::Response& res) {
    // Counted before faults apply, so requests answered with a fault are counted too.
    Count(req.path);
    if (Fault(res)) return;
    std::string body;
    bool found = false;
    {
      std::lock_guard lock(mutex);
      // Redirects come before documents, the root page and files, but after faults.
      if (auto it = redirects.find(req.path); it != redirects.end()) {
        res.set_redirect(it->second);
        return;
      }
      if (auto it = documents.find(req.path); it != documents.end()) {
        body = it->second;
        found = true;
      }
    }
    // The built-in root page is used only when no document is set for "/".
    if (!found && req.path == "/") {
      res.set_header("Set-Cookie", std::string(kSessionCookie) + "; Path=/");
      body = "<html><body>Tavrion web services (simulated)</body></html>";
      found = true;
    }
    if (!found) {
      // An empty root or a path with ".." gives an empty file name, which the ifstream cannot
      // open; is_regular_file keeps folders out.
      const std::string file = DocumentFile(options.root, req.path);
      std::ifstream in(file, std::ios::binary);
      if (!file.empty() && std::filesystem::is_regular_file(file) && in) {
        body.assign(std::istreambuf_iterator<char>(in), {});
        found = true;
      }
    }
    if (!found) {
      res.status = 404;
      res.set_content("Not Found", "text/plain");
      return;
    }
    // Documents, the root page and files all go out as text/plain.
    res.set_content(body, "text/plain");
  }

  void Post(const httplib::Request& req, httplib::Response& res,
            const httplib::ContentReader& reader) {
    Count(req.path);
    WebPost post;
    // The headers are taken before any fault so even a stalled post records them.
    post.contentType = req.get_header_value("Content-Type");
    post.accept = req.get_header_value("Accept");
    post.userAgent = req.get_header_value("User-Agent");
    post.cookie = req.get_header_value("Cookie");
    bool stall;
    {
      std::lock_guard lock(mutex);
      stall = options.fault == WebFault::kStallUpload;
    }
    // The body is never read; the post is kept without parts after the hold ends or Stop cuts it
    // short.
    if (stall) {
      Pause(kStallHold);
      res.status = 503;
      Keep(std::move(post));
      return;
    }
    // The reader calls the first function at each part's header and the second with chunks of that
    // part's content, which are appended to the most recent part; false means the body ended
    // early, and the partial post is kept with no content set.
    const bool whole = reader(
        [&](const httplib::MultipartFormData& header) {
          post.parts.push_back({header.name, header.filename, header.content_type, {}});
          return true;
        },
        [&](const char* data, size_t length) {
          if (!post.parts.empty()) post.parts.back().content.append(data, length);
          return true;
        });
    if (!whole) {
      Keep(std::move(post));
      return;
    }
    // Faults are checked only after the whole body was read, so a post answered with 404 or 500 is
    // still stored.
    if (Fault(res)) {
      Keep(std::move(post));
      return;
    }
    bool completed;
    {
      std::lock_guard lock(mutex);
      completed = options.completed;
    }
    Keep(std::move(post));
    res.set_content(completed ? "<html><body>Script Completed</body></html>"
                              : "<html><body>Your message could not be delivered.</body></html>",
                    "text/html");
  }

  // Records a post and, with a feedback folder, stores it there: fields.txt holds the text
  // fields in order (name=value, with \n, \r and \\ escaped), files.txt one line per file part
  // and files/ the files themselves.
  void Keep(WebPost post) {
    std::lock_guard lock(mutex);
    if (!options.feedbackDir.empty()) {
      char name[32];
      // Numbered from the count of posts kept so far: the first is "post-001", and past 999 the
      // name simply grows, as in "post-1000".
      std::snprintf(name, sizeof name, "post-%03zu", posts.size() + 1);
      const std::filesystem::path folder = std::filesystem::path(options.feedbackDir) / name;
      std::error_code ec;
      // A failure here is ignored; the streams below then fail to open and write nothing.
      std::filesystem::create_directories(folder / "files", ec);
      std::ofstream fields(folder / "fields.txt", std::ios::binary);
      std::ofstream files(folder / "files.txt", std::ios::binary);
      int index = 0;
      for (const WebPart& part : post.parts) {
        ++index;
        if (part.filename.empty()) {
          fields << Escaped(part.name) << '=' << Escaped(part.content) << '\n';
          continue;
        }
        char prefix[16];
        // The index counts text fields too, so a file arriving as the third part is stored as
        // "03-name", which keeps two uploads of the same file name apart.
        std::snprintf(prefix, sizeof prefix, "%02d-", index);
        const std::string stored = prefix + SafeFileName(part.filename);
        files << stored << " name=" << Escaped(part.name) << " type=" << part.contentType
              << " size=" << part.content.size() << '\n';
        // The temporary stream is flushed and closed at the end of this statement.
        std::ofstream(folder / "files" / stored, std::ios::binary) << part.content;
      }
      // The folder is recorded whether or not the files could be written.
      post.folder = folder.string();
    }
    posts.push_back(std::move(post));
  }
};

WebServer::WebServer(WebServerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
}

WebServer::~WebServer() {
  Stop();
}

bool WebServer::Start() {
  Impl& impl = *impl_;
  if (impl.options.fault == WebFault::kRefuse) {
    // A bound socket that never listens: the port stays ours and every connection is refused.
    impl.heldSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(impl.options.port));
    socklen_t size = sizeof address;
    if (impl.heldSocket < 0 ||
        bind(impl.heldSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(impl.heldSocket, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      return false;
    // With port 0 the system picks a port, and getsockname reads it back; on any failure above the
    // socket stays open until Stop closes it.
    port_ = ntohs(address.sin_port);
    return true;
  }
  // The ".*" pattern routes every GET path here; POST is routed only for the feedback path.
  impl.server.Get(
      ".*", [&impl](const httplib::Request& req, httplib::Response& res) { impl.Get(req, res); });
  impl.server.Post(kFeedbackPath,
                   [&impl](const httplib::Request& req, httplib::Response& res,
                           const httplib::ContentReader& reader) { impl.Post(req, res, reader); });
  if (impl.options.verbose) {
    impl.server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
      std::fprintf(stderr, "tavoweb: %s %s %d\n", req.method.c_str(), req.path.c_str(), res.status);
    });
  }
  if (impl.options.port == 0) {
    port_ = impl.server.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return false;
  } else {
    if (!impl.server.bind_to_port("127.0.0.1", impl.options.port)) return false;
    port_ = impl.options.port;
  }
  // The lambdas hold `impl` by reference; that is valid because the destructor calls Stop, which
  // joins this thread before Impl is freed.
  impl.thread = std::thread([&impl] {
    impl.server.listen_after_bind();
    // Lets the wait loop below end when listening fails at once instead of spinning forever.
    impl.listenEnded = true;
  });
  // A stop before the server runs would be lost: wait until it accepts connections.
  while (!impl.server.is_running() && !impl.listenEnded)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // False when the listen loop ended without ever running.
  return impl.server.is_running();
}

void WebServer::Stop() {
  Impl& impl = *impl_;
  {
    std::lock_guard lock(impl.mutex);
    // Set under the mutex so a handler in Pause cannot check the flag, miss the notify and sleep
    // its whole wait.
    impl.stopped = true;
  }
  impl.stopping.notify_all();
  // Only the normal path starts a thread; under the refuse fault there is nothing to join.
  if (impl.thread.joinable()) {
    impl.server.stop();
    impl.thread.join();
  }
  // Resetting the socket to -1 makes a second Stop, such as the one from the destructor, harmless.
  if (impl.heldSocket >= 0) {
    close(impl.heldSocket);
    impl.heldSocket = -1;
  }
}

std::string WebServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void WebServer::SetDocument(const std::string& path, const std::string& body) {
  std::lock_guard lock(impl_->mutex);
  impl_->documents[path] = body;
}

void WebServer::SetRedirect(const std::string& path, const std::string& target) {
  std::lock_guard lock(impl_->mutex);
  impl_->redirects[path] = target;
}

void WebServer::SetFault(WebFault fault, int slowMs) {
  std::lock_guard lock(impl_->mutex);
  impl_->options.fault = fault;
  impl_->options.slowMs = slowMs;
}

void WebServer::SetCompleted(bool completed) {
  std::lock_guard lock(impl_->mutex);
  impl_->options.completed = completed;
}

std::vector<WebPost> WebServer::Posts() const {
  std::lock_guard lock(impl_->mutex);
  // A copy, so the caller reads it without holding the lock.
  return impl_->posts;
}

int WebServer::Requests(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->requests.find(path);
  // A path never requested gives 0.
  return it == impl_->requests.end() ? 0 : it->second;
}

}  // namespace sim
