/*
 * Runs HTTP requests with one libcurl easy handle per WebClient. WebPerform is the common path:
 * the caller sets the method on the handle first, then WebPerform checks the URL with IsWebLink,
 * applies the shared options, runs the transfer and clears every option that points at its locals.
 * It maps the outcome to 1, kWebCancelled or kWebConnectError. WebGet and the feedback post both
 * use this path. Because the handle is reused, cookies and connection state carry from one request
 * to the next.
 */
#include <array>
#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>

#include "log/log.h"
#include "web/client_internal.h"
#include "web/web.h"

namespace {

constexpr const char* kLogTag = "TavoBSL Web";
constexpr const char* kUserAgent = "Mozilla/3.0 (compatible; Indy Library)";
constexpr const char* kAccept = "Accept: text/html, */*";
constexpr long kMaxRedirects = 10;

// libcurl wants its global set-up once before the first handle, from one thread.
void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Returning the full byte count tells libcurl the data was taken; any smaller value would abort
// the transfer.
size_t CollectBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// cancelled tells a stop asked for by the hook apart from other callback aborts, which libcurl
// reports with the same code.
struct ProgressState {
  const WebProgressHook* hook = nullptr;
  bool cancelled = false;
};

// Only the upload counts reach the hook. With no hook or an empty one, the transfer always goes
// on; a hook answering false stops it.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t uploadTotal, curl_off_t uploaded) {
  auto* state = static_cast<ProgressState*>(user);
  if (state->hook == nullptr || !*state->hook) return 0;
  if ((*state->hook)(static_cast<uint64_t>(uploaded), static_cast<uint64_t>(uploadTotal))) return 0;
  state->cancelled = true;
  return 1;
}

// Splits "scheme://authority/rest" into its parts; false when there is no "://".
bool SplitUrl(std::string_view url, std::string_view& scheme, std::string_view& authority) {
  const size_t colon = url.find("://");
  if (colon == std::string_view::npos) return false;
  scheme = url.substr(0, colon);
  std::string_view rest = url.substr(colon + 3);
  authority = rest.substr(0, rest.find_first_of("/?#"));
  return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

// Only http and https, compared without case, give a host; any other scheme gives an empty string.
// User information up to the last '@' is dropped.
std::string WebHost(std::string_view url) {
  std::string_view scheme;
  std::string_view authority;
  if (!SplitUrl(url, scheme, authority)) return {};
  if (!EqualsNoCase(scheme, "http") && !EqualsNoCase(scheme, "https")) return {};
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority = authority.substr(at + 1);
  if (!authority.empty() && authority.front() == '[') {  // an IPv6 literal
    const size_t close = authority.find(']');
    return close == std::string_view::npos ? std::string()
                                           : std::string(authority.substr(0, close + 1));
  }
  // "host:8080" gives "host"; an authority with no colon is returned whole.
  return std::string(authority.substr(0, authority.find(':')));
}

bool IsWebLink(std::string_view url) {
  for (char c : url) {
    // Spaces, control characters and DEL anywhere in the URL reject it before any parsing.
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) return false;
  }
  const std::string host = WebHost(url);
  // "[]" is the bracketed form of an empty host, so it is refused like an empty one.
  return !host.empty() && host != "[]";
}

WebEndpoints LoadWebEndpoints(const TextStore& options) {
  WebEndpoints endpoints;
  // A stored empty string keeps the built-in address, just as a missing value does.
  if (auto value = options.Read(kVersionServerValue); value && !value->empty())
    endpoints.versionServer = *value;
  if (auto value = options.Read(kFeedbackServerValue); value && !value->empty())
    endpoints.feedbackServer = *value;
  return endpoints;
}

WebClient::WebClient(LogChannel* log) : impl_(std::make_unique<Impl>()) {
  InitCurlOnce();
  impl_->handle = curl_easy_init();
  impl_->log = log;
  // An empty cookie file name turns on libcurl's cookie engine without reading a file, so cookies
  // live only in this handle's memory.
  if (impl_->handle != nullptr) curl_easy_setopt(impl_->handle, CURLOPT_COOKIEFILE, "");
}

WebClient::~WebClient() {
  if (impl_->handle != nullptr) curl_easy_cleanup(impl_->handle);
}

// body and error are cleared first, so a caller never sees text left from an earlier request.
// Every path that returns after the transfer has first logged it.
int WebPerform(WebClient& client, const char* what, const std::string& url,
               const WebTimeouts& limits, std::string& body, std::string& error,
               const WebProgressHook& progress) {
  body.clear();
  error.clear();
  WebClient::Impl& impl = client.impl();
  if (impl.handle == nullptr) {
    error = "the HTTP client could not be created";
    return kWebConnectError;
  }
  if (!IsWebLink(url)) {
    error = "not an http or https address: " + url;
    LogPrint(impl.log, LOG_ERROR, kLogTag, "%s refused: %s", what, error.c_str());
    return kWebConnectError;
  }
  CURL* h = impl.handle;
  // The buffer starts zeroed, so an empty first byte later shows that libcurl wrote no detail.
  std::array<char, CURL_ERROR_SIZE> reason{};
  ProgressState state{&progress, false};
  curl_slist* headers = curl_slist_append(nullptr, kAccept);

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Both the first request and every redirect are held to http and https, so a Location header
  // cannot lead to another protocol.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  // An HTTP status of 400 or above becomes a failed transfer, so an error page is never handed
  // back as a body.
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  // Without signals, libcurl's timeouts work in a program with threads such as the worker.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, reason.data());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, CollectBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &state);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, limits.connectMs);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, limits.totalMs);
  // A stall means less than 1 byte per second for stallSeconds; a value of 0 turns the check off.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, limits.stallSeconds > 0 ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, limits.stallSeconds);

  // The elapsed time is measured only for the log lines below.
  const auto start = std::chrono::steady_clock::now();
  const CURLcode rc = curl_easy_perform(h);
  const long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start)
                                        .count());

  // Leave nothing on the handle that points into this call's locals.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, nullptr);
  curl_slist_free_all(headers);

  if (rc == CURLE_OK) {
    LogPrint(impl.log, LOG_DETAIL, kLogTag, "%s %s: %zu bytes (%ld ms)", what, url.c_str(),
             body.size(), ms);
    return 1;
  }
  // Another callback that aborts, such as a failing read of an attached file, gives the same code
  // but leaves cancelled false, so it is reported as an error.
  if (rc == CURLE_ABORTED_BY_CALLBACK && state.cancelled) {
    error = "cancelled";
    LogPrint(impl.log, LOG_ERROR, kLogTag, "%s %s: cancelled (%ld ms)", what, url.c_str(), ms);
    return kWebCancelled;
  }
  // libcurl's detailed text is preferred over its generic one, and trailing line ends are cut so
  // the text fits inside messages and log lines.
  error = reason[0] != '\0' ? std::string(reason.data()) : std::string(curl_easy_strerror(rc));
  while (!error.empty() && (error.back() == '\n' || error.back() == '\r')) error.pop_back();
  LogPrint(impl.log, LOG_ERROR, kLogTag, "%s %s failed: %s (%ld ms)", what, url.c_str(),
           error.c_str(), ms);
  return kWebConnectError;
}

int WebGet(WebClient& client, const std::string& url, const WebTimeouts& limits, std::string& body,
           std::string& error, const WebProgressHook& progress) {
  // Setting HTTPGET puts the handle back to GET after a feedback post made on the same handle.
  if (client.impl().handle != nullptr) curl_easy_setopt(client.impl().handle, CURLOPT_HTTPGET, 1L);
  return WebPerform(client, "GET", url, limits, body, error, progress);
}
