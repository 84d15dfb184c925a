// Web services: the HTTP client both services share, the endpoints and the dialog texts.
//
// A WebClient is one libcurl handle: cookies a service sets are kept for the client's later
// requests, as a browser would. Nothing here prints or shows anything; the texts a window or the
// command line shows are built by the *Message functions so that both show the same words.
// Nothing here keeps process-wide state except libcurl's own one-time set-up.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct LogChannel;

// Result codes of the web services.
inline constexpr int kWebFeedbackFailed = -1000;  // the feedback post failed or was refused
inline constexpr int kWebConnectError = -1001;    // the request failed (text in `error`)
inline constexpr int kWebParseError = -1002;      // the service's answer made no sense
inline constexpr int kWebCancelled = -40;         // the progress hook said stop

// Where the services live. Both default to the maker's site over https; a server given by the
// user (a local test server) may be http.
inline constexpr const char* kDefaultWebServer = "https://www.tavrion.com";
inline constexpr const char* kDefaultFeedbackRecipient = "support@tavrion.com";
inline constexpr const char* kFeedbackPath = "/php-bin/app_feedback.php";

// A place that keeps named text values between runs. The application's options store provides
// one per key (the updater's options, the feedback contact details); the web layer only reads
// and writes values through it.
class TextStore {
 public:
  virtual ~TextStore() = default;
  // The value, or nothing when it was never written.
  virtual std::optional<std::string> Read(std::string_view name) const = 0;
  // False when the value could not be kept.
  virtual bool Write(std::string_view name, std::string_view value) = 0;
};

// Value names in the updater's options for the two services' base URLs ("scheme://host[:port]").
inline constexpr const char* kVersionServerValue = "VersionServer";
inline constexpr const char* kFeedbackServerValue = "FeedbackServer";

struct WebEndpoints {
  std::string versionServer = kDefaultWebServer;
  std::string feedbackServer = kDefaultWebServer;
};

// The endpoints kept in `options`, the defaults where a value is absent or empty.
WebEndpoints LoadWebEndpoints(const TextStore& options);

// True for an http or https URL with a host: the only links handed to a browser and the only
// servers requests go to.
bool IsWebLink(std::string_view url);

// The host of an http or https URL (without user, port or path); empty when there is none.
std::string WebHost(std::string_view url);

// Limits of one request. Every limit is enforced by libcurl; 0 switches a limit off.
struct WebTimeouts {
  long connectMs = 15000;  // reaching the server (name look-up, TCP and TLS)
  long totalMs = 0;        // the whole request
  long stallSeconds = 0;   // abort when under one byte a second moves for this long
};

// Limits of the version check, which runs at start-up and must never hang the program.
inline constexpr WebTimeouts kVersionCheckTimeouts{10000, 30000, 0};
// Limits of the connectivity test before the feedback form opens.
inline constexpr WebTimeouts kConnectivityTimeouts{10000, 30000, 0};
// Limits of the feedback post: no total (a large file on a slow line takes long), but a
// transfer that stops moving ends.
inline constexpr WebTimeouts kFeedbackTimeouts{15000, 0, 60};

// Called while a request runs with the bytes sent so far and the bytes to send (0 until known);
// returning false cancels the request, which then ends with kWebCancelled.
using WebProgressHook = std::function<bool(uint64_t sent, uint64_t total)>;

// One HTTP client: a libcurl handle with the headers and user agent of the services, TLS
// certificate and host verification on, redirects followed (http and https only) and cookies
// kept. Used by one thread at a time; a progress hook may cancel from the transfer's thread.
class WebClient {
 public:
  // `log` (may be null) receives one line per request: its outcome at LOG_DETAIL, failures at
  // LOG_ERROR.
  explicit WebClient(LogChannel* log = nullptr);
  ~WebClient();
  WebClient(const WebClient&) = delete;
  WebClient& operator=(const WebClient&) = delete;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// GETs `url`. Returns 1 with the answer's body in `body`, kWebConnectError with the reason in
// `error` (no connection, time-out, an HTTP status of 400 or above, a URL that is not http or
// https), or kWebCancelled.
int WebGet(WebClient& client, const std::string& url, const WebTimeouts& limits, std::string& body,
           std::string& error, const WebProgressHook& progress = {});

// The kinds of message dialog: they choose the icon and the sound.
enum class WebMessageKind { kWarning = 0, kError = 1, kInformation = 2, kConfirmation = 3 };

// One dialog the user sees: Yes and No buttons when `yesNo`, else OK alone.
struct WebMessage {
  std::string caption;
  std::string text;
  WebMessageKind kind = WebMessageKind::kInformation;
  bool yesNo = false;
};
