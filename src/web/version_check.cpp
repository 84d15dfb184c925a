/*
 * Turns the version service's answer into a version in hundredths plus a link, fetches that
 * answer, and builds the dialog texts from the result. CheckVersion calls WebGet and then
 * ParseVersionAnswer. IsNewerVersion and VersionCheckMessage only read the VersionCheck it
 * returns, comparing `current` against `answer.version`. The helpers in the unnamed namespace trim
 * text and read numbers strictly: any trailing character makes a text no number.
 */
#include "web/version_check.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>

namespace {

// A link is looked for only within 999 characters from its "http", so a longer link is cut there
// before it is checked.
constexpr size_t kMaxLinkLength = 999;

// The same six characters the link is cut at in ParseVersionAnswer.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// The whole text as an integer, or nothing.
std::optional<long long> WholeInteger(std::string_view text) {
  // std::from_chars refuses a leading '+', so it is dropped here; a lone "+" leaves an empty text,
  // which the check below refuses.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must end exactly where the text ends, so "4.10" is no integer and "12abc" is
  // nothing at all.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<double> WholeNumber(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The version in hundredths of a version text, or nothing when it is no number.
std::optional<double> ScaledVersion(std::string_view text) {
  // An integer of 10 or more is taken as hundredths already ("410" is 410, "12" is 12). "4" is
  // under 10 and falls through to be scaled.
  const std::optional<long long> whole = WholeInteger(text);
  if (whole && *whole >= 10) return static_cast<double>(*whole);
  std::optional<double> number = WholeNumber(text);
  if (!number || !std::isfinite(*number)) return std::nullopt;
  // Only values under 100 are scaled: "4.105" becomes 410.5 and rounds to 411, and "0.5" gives 50.
  // "150.7" is kept unscaled and rounds to 151.
  if (*number < 100) *number *= 100;
  return std::floor(*number + 0.5);
}

std::string Join(std::initializer_list<std::string_view> pieces) {
  std::string text;
  for (std::string_view piece : pieces) text += piece;
  return text;
}

}  // namespace

VersionAnswer ParseVersionAnswer(std::string_view body) {
  VersionAnswer answer;
  const size_t at = body.find("http");
  if (at == std::string_view::npos) return answer;

  std::string_view link = body.substr(at, kMaxLinkLength);
  // The link ends at the first white space, so text after it, such as a trailing newline, is
  // ignored.
  const size_t space = link.find_first_of(" \t\r\n\f\v");
  if (space != std::string_view::npos) link = link.substr(0, space);
  if (!IsWebLink(link)) return answer;

  // The character in front of the link separates it from the version text.
  const std::string_view versionText = Trim(body.substr(0, at == 0 ? 0 : at - 1));
  const std::optional<double> version = ScaledVersion(versionText);
  // The upper bound keeps the cast to int defined. Zero and negatives are refused so that a result
  // above 0 always means success.
  if (!version || *version <= 0 || *version > INT_MAX) return answer;

  answer.result = static_cast<int>(*version);
  answer.version = static_cast<unsigned>(answer.result);
  answer.link = std::string(link);
  // Any ".exe" anywhere in the link counts, including one in a query string.
  answer.download = answer.link.find(".exe") != std::string::npos;
  return answer;
}

VersionCheck CheckVersion(WebClient& client, const std::string& server, unsigned current,
                          const std::string& path, const WebProgressHook& progress) {
  VersionCheck check;
  check.current = current;
  if (path.empty() || current == 0) return check;
  std::string body;
  const int rc = WebGet(client, server + path, kVersionCheckTimeouts, body, check.error, progress);
  // Any result other than 1, a cancel included, is recorded as kWebConnectError, with WebGet's
  // reason kept in `error`.
  if (rc != 1) {
    check.result = kWebConnectError;
    return check;
  }
  check.answer = ParseVersionAnswer(body);
  check.result = check.answer.result;
  return check;
}

bool IsNewerVersion(const VersionCheck& check) {
  // The `result > 0` guard matters because a failed check leaves `answer.version` at 0.
  return check.result > 0 && check.current < check.answer.version;
}

std::string WebVersionText(unsigned version) {
  char text[32];
  // For example, 410 gives "4.10" and 5 gives "0.05".
  std::snprintf(text, sizeof text, "%u.%02u", version / 100, version % 100);
  return text;
}

std::optional<WebMessage> VersionCheckMessage(const VersionCheck& check, std::string_view title,
                                              bool quiet) {
  if (check.result == 0) return std::nullopt;
  // Only kWebConnectError and kWebParseError reach here. Any negative code other than
  // kWebConnectError is reported as a parse error, with its number shown.
  if (check.result < 0) {
    if (quiet) return std::nullopt;
    WebMessage message{"Version Check Error", {}, WebMessageKind::kError, false};
    if (check.result == kWebConnectError) {
      message.text =
          Join({"Error connecting to Tavrion's version check service.\n",
                "This feature requires your computer to be connected \n", "to the internet.\n",
                "\n\nPlease make a connection to the internet and try again."});
      if (!check.error.empty()) message.text += "\n\nError: " + check.error;
    } else {
      message.text = Join({"Error parsing the version information returned by \n",
                           "Tavrion's version check service.\n",
                           "[error " + std::to_string(check.result) + "]",
                           "\n\nPlease try again or contact Tavrion for help."});
    }
    return message;
  }
  const unsigned found = check.answer.version;
  // A newer version is reported even when `quiet` is set.
  if (check.current < found) {
    WebMessage message{"New Version Available", {}, WebMessageKind::kInformation, true};
    if (check.answer.download) {
      message.text = Join({"There is newer version of ", title, " available for download.",
                           "\n\nWould you like to download this new version with your web "
                           "browser now?"});
    } else {
      message.text = Join({"There is information about a newer version of ", title,
                           "\navailable at ", check.answer.link,
                           "\n\nWould you like to visit this page with your web browser now?"});
    }
    return message;
  }
  if (quiet) return std::nullopt;
  // Past this point the found version is not newer, so it is either equal or older than the
  // current one.
  if (check.current == found) {
    return WebMessage{"Version Finder", Join({"You are using the latest version of ", title, "."}),
                      WebMessageKind::kInformation, false};
  }
  return WebMessage{"Version Finder",
                    Join({"You are running a newer version of ", title,
                          "\nthan is available from Tavrion's web site."}),
                    WebMessageKind::kInformation, false};
}

WebMessage BrowserLaunchErrorMessage(std::string_view title, std::string_view link) {
  return WebMessage{"Web Browser Launch Error",
                    Join({title, " had trouble launching your web browser.\n",
                          "Please try manually going to:\n", link}),
                    WebMessageKind::kWarning, false};
}
