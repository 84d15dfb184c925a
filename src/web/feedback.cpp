/*
 * Builds and sends the feedback form as a multipart POST, and writes the messages that explain its
 * problems. ValidateFeedback checks the form, and CheckChosenFile checks the chosen file before
 * anything is sent. PostFeedback then fills a FeedbackBody with text fields and file parts. Each
 * file stays open in a FileSource that libcurl reads through ReadSource and SeekSource, and the
 * request goes out through WebPerform on the client's handle. FeedbackResultMessage turns
 * PostFeedback's result into the message for the user. The contact values are loaded from and
 * saved to a TextStore in the order of kContactValues.
 */
#include "web/feedback.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "log/log.h"
#include "web/client_internal.h"

namespace {

// The order must match the value arrays in LoadFeedbackContact and SaveFeedbackContact, which pair
// by index.
constexpr const char* kContactValues[] = {"Name", "Company", "Phone", "Email", "EmailTo"};

// "/home/a/log.txt" gives "log.txt"; a path with no slash is returned unchanged.
std::string BareName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A file part's name and file name travel inside quotes in the part's header: quotes,
// backslashes and control characters would end or break it.
std::string SafePartName(std::string_view name) {
  // For example, a"b.txt becomes a_b.txt; the length is never changed.
  std::string safe(name);
  for (char& c : safe) {
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < ' ' || c == 0x7F) c = '_';
  }
  return safe;
}

// Matches the text after the last dot without regard to case: "Report.TXT" gives "text/plain".
// "a.tar.gz" ends in ".gz", which is not listed, so it gets "application/octet-stream", as does a
// name with no dot.
const char* ContentTypeFor(std::string_view name) {
  struct Type {
    const char* extension;
    const char* type;
  };
  static constexpr Type kTypes[] = {
      {".txt", "text/plain"},      {".log", "text/plain"},       {".csv", "text/csv"},
      {".htm", "text/html"},       {".html", "text/html"},       {".xml", "text/xml"},
      {".jpg", "image/jpeg"},      {".jpeg", "image/jpeg"},      {".png", "image/png"},
      {".gif", "image/gif"},       {".bmp", "image/bmp"},        {".pdf", "application/pdf"},
      {".zip", "application/zip"}, {".json", "application/json"}};
  const size_t dot = name.find_last_of('.');
  if (dot != std::string_view::npos) {
    std::string extension(name.substr(dot));
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const Type& type : kTypes) {
      if (extension == type.extension) return type.type;
    }
  }
  return "application/octet-stream";
}

// An attached file, held open from attaching until the post ends, so the bytes sent are those
// of the file that was checked; never more than the size seen then.
struct FileSource {
  // -1 means no file is open, so the destructor closes nothing.
  int fd = -1;
  curl_off_t size = 0;
  curl_off_t offset = 0;
  ~FileSource() {
    if (fd >= 0) close(fd);
  }
};

// pread at the tracked offset leaves the descriptor's own position alone. With a size of 10, an
// offset of 8 and a 4096-byte buffer, want is 2; at the end, want is 0 and 0 tells libcurl the
// part is done.
size_t ReadSource(char* buffer, size_t size, size_t count, void* user) {
  auto* source = static_cast<FileSource*>(user);
  const curl_off_t left = source->size - source->offset;
  const size_t want = std::min(size * count, static_cast<size_t>(left > 0 ? left : 0));
  if (want == 0) return 0;
  const ssize_t got = pread(source->fd, buffer, want, source->offset);
  if (got <= 0) return CURL_READFUNC_ABORT;  // the file shrank or failed under us
  source->offset += got;
  return static_cast<size_t>(got);
}

// Only a seek from the start to a point within the checked size is allowed, which is enough for
// libcurl to rewind the part and send it again.
int SeekSource(void* user, curl_off_t offset, int origin) {
  auto* source = static_cast<FileSource*>(user);
  if (origin != SEEK_SET || offset < 0 || offset > source->size) return CURL_SEEKFUNC_FAIL;
  source->offset = offset;
  return CURL_SEEKFUNC_OK;
}

// Why a file could not be attached.
struct AttachError {
  int error = 0;  // errno, or 0 for a file too big
  uint64_t size = 0;
};

// The "Error Reading File" message for a chosen file that could not be read.
WebMessage ReadErrorMessage(std::string_view bareName, int error) {
  std::string text = "Error sending the file \"" + std::string(bareName) + "\". ";
  if (error == ENOENT || error == ENOTDIR) {
    text += "\nThe file is empty or can't be found on the system.";
    text += "\n\nPlease check your file name and try again.";
  } else if (error == EBUSY || error == ETXTBSY) {
    text += "\nThe file is open and in use with another application.";
    text += "\n\nPlease close the file and try again.";
  } else {
    text += "\n\nPlease try again.";
    const char* reason = std::strerror(error);
    if (reason != nullptr && *reason != '\0') text += std::string("\n\nError: ") + reason;
  }
  return WebMessage{"Error Reading File", text, WebMessageKind::kError, false};
}

// The mime body of one post and the files it reads; freed in every case.
class FeedbackBody {
 public:
  // curl_mime_init can fail and leave mime_ null; PostFeedback checks mime() before adding
  // anything.
  explicit FeedbackBody(CURL* handle) : mime_(curl_mime_init(handle)) {}
  // The mime is freed in the destructor's body, before sources_ is destroyed, so no part is left
  // holding a closed source.
  ~FeedbackBody() { curl_mime_free(mime_); }
  FeedbackBody(const FeedbackBody&) = delete;
  FeedbackBody& operator=(const FeedbackBody&) = delete;

  curl_mime* mime() const { return mime_; }

  // Gives false at the first failing step: adding the part, naming it or copying the value.
  bool AddField(const char* name, const std::string& value) {
    curl_mimepart* part = curl_mime_addpart(mime_);
    return part != nullptr && curl_mime_name(part, name) == CURLE_OK &&
           curl_mime_data(part, value.data(), value.size()) == CURLE_OK;
  }

  // Opens `path` and adds it as a file part; on failure nothing is added.
  std::optional<AttachError> AddFile(const std::string& path, uint64_t maxBytes) {
    // The unique_ptr closes the descriptor on every early return below.
    auto source = std::make_unique<FileSource>();
    source->fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (source->fd < 0) return AttachError{errno, 0};
    struct stat info {};
    if (fstat(source->fd, &info) != 0) return AttachError{errno, 0};
    if (S_ISDIR(info.st_mode)) return AttachError{EISDIR, 0};
    if (!S_ISREG(info.st_mode)) return AttachError{EINVAL, 0};
    // Too big is marked by errno 0, and the size is carried along for the message. A size equal to
    // maxBytes passes.
    if (static_cast<uint64_t>(info.st_size) > maxBytes)
      return AttachError{0, static_cast<uint64_t>(info.st_size)};
    source->size = info.st_size;
    const std::string name = SafePartName(BareName(path));
    curl_mimepart* part = curl_mime_addpart(mime_);
    // Any libcurl failure from here on is reported as ENOMEM.
    if (part == nullptr || curl_mime_name(part, name.c_str()) != CURLE_OK ||
        curl_mime_filename(part, name.c_str()) != CURLE_OK ||
        curl_mime_type(part, ContentTypeFor(name)) != CURLE_OK ||
        curl_mime_data_cb(part, source->size, ReadSource, SeekSource, nullptr, source.get()) !=
            CURLE_OK)
      return AttachError{ENOMEM, 0};
    // The part's callbacks hold a raw pointer to the source, so the source must stay owned here
    // until the mime is freed.
    sources_.push_back(std::move(source));
    return std::nullopt;
  }

 private:
  curl_mime* mime_;
  std::vector<std::unique_ptr<FileSource>> sources_;
};

// For example, 9437184 bytes gives "9.0".
std::string FileSizeText(uint64_t size) {
  char mib[32];
  std::snprintf(mib, sizeof mib, "%.1f", static_cast<double>(size) / (1024.0 * 1024.0));
  return mib;
}

}  // namespace

// Each missing value becomes an empty string.
FeedbackContact LoadFeedbackContact(const TextStore& store) {
  FeedbackContact contact;
  std::string* values[] = {&contact.name, &contact.company, &contact.phone, &contact.email,
                           &contact.emailTo};
  for (size_t i = 0; i < std::size(kContactValues); ++i)
    *values[i] = store.Read(kContactValues[i]).value_or("");
  return contact;
}

bool SaveFeedbackContact(TextStore& store, const FeedbackContact& contact) {
  const std::string* values[] = {&contact.name, &contact.company, &contact.phone, &contact.email,
                                 &contact.emailTo};
  bool ok = true;
  // Because Write is called before the && ok, every value is written even after an earlier one
  // fails; the result is true only if all writes succeed.
  for (size_t i = 0; i < std::size(kContactValues); ++i)
    ok = store.Write(kContactValues[i], *values[i]) && ok;
  return ok;
}

// An index outside kRespondViaChoices gives "Unknown RespondVia" instead of reading past the
// array.
std::string RespondViaText(int index) {
  if (index < 0 || index >= static_cast<int>(std::size(kRespondViaChoices)))
    return "Unknown RespondVia";
  return kRespondViaChoices[index];
}

FeedbackType FeedbackTypeFor(int index) {
  switch (index) {
    case 0:
      return {"General Feedback", "Please describe the feedback below", false};
    case 1:
      return {"Feature Suggestion", "Please describe the feature suggestion below", false};
    case 2:
      return {"Bug Report", "Please describe the bug or issue below", true};
    case 3:
      return {"Other Feedback", "Please describe the other feedback below", false};
    default:
      // An unknown index differs from index 0 only in its last member, which is true here.
      return {"General Feedback", "Please describe the feedback below", true};
  }
}

// Checks run in a fixed order (name, a way to respond, the recipient's address, the user's
// address), and only the first problem is returned, along with the field to focus.
std::optional<FeedbackProblem> ValidateFeedback(const FeedbackForm& form) {
  const auto problem = [](const char* caption, std::string text, FeedbackField focus) {
    return FeedbackProblem{WebMessage{caption, std::move(text), WebMessageKind::kWarning, false},
                           focus};
  };
  if (form.name.empty())
    return problem("Missing Information", "Please enter your name in the name field",
                   FeedbackField::kName);
  // When respondVia is 0, neither phone nor email is needed.
  if (form.email.empty() && form.telephone.empty() && form.respondVia != 0)
    return problem("Missing Information",
                   "Please enter your phone number or email address so Tavrion "
                   "can respond to your feedback.",
                   FeedbackField::kTelephone);
  // The recipient's address is optional; when it is given, the only check is for an '@'.
  if (!form.emailTo.empty() && form.emailTo.find('@') == std::string::npos)
    return problem("Bad Email Address",
                   "The email address you entered for your Tavrion\n"
                   "Representative isn't complete.\n\n"
                   "Please enter a complete email address including\n"
                   "the '@' symbol and domain name.",
                   FeedbackField::kEmailTo);
  if (!form.email.empty()) {
    const bool space = form.email.find(' ') != std::string::npos;
    if (space || form.email.find('@') == std::string::npos) {
      std::string text =
          "The email address you entered doesn't seem to be correct.\n\n"
          "Please enter a complete email address including\n"
          "the '@' symbol and domain name.";
      // For example, "a b@c" has an '@' but still fails, and gets this extra line about spaces.
      if (space) text += "\n\nPlease remove any space characters in the email address.";
      return problem("Bad Email Address", std::move(text), FeedbackField::kEmail);
    }
  }
  return std::nullopt;
}

// A size equal to kMaxFeedbackFileBytes is allowed; only a larger one gives the message.
std::optional<WebMessage> FileSizeMessage(std::string_view bareName, uint64_t size) {
  if (size <= kMaxFeedbackFileBytes) return std::nullopt;
  std::string text = "The file \"" + std::string(bareName) + "\" is too big.\n\n";
  text += "The maximun file size you can send with your feedback\n";
  text += "is 8 megabytes (this file is " + FileSizeText(size) + " MB).";
  text += "\n\nPlease choose a different file to send.";
  return WebMessage{"File Size Error", std::move(text), WebMessageKind::kError, false};
}

std::optional<WebMessage> CheckChosenFile(const std::string& path) {
  struct stat info {};
  // stat follows symbolic links, so a link is judged by the file it points to. AddFile checks the
  // file again when it is posted.
  if (stat(path.c_str(), &info) != 0) return ReadErrorMessage(BareName(path), errno);
  if (S_ISDIR(info.st_mode)) return ReadErrorMessage(BareName(path), EISDIR);
  return FileSizeMessage(BareName(path), static_cast<uint64_t>(info.st_size));
}

// Returns 1 when the server confirms, 0 when the chosen file cannot be attached (with
// outcome.fileMessage set and nothing sent), kWebCancelled when the hook stops the upload, and
// kWebFeedbackFailed for any other failure.
int PostFeedback(WebClient& client, const std::string& server, const FeedbackContext& context,
                 const FeedbackForm& form, FeedbackOutcome& outcome,
                 const WebProgressHook& progress, const WebTimeouts& limits) {
  // Resetting outcome first means no message or error from an earlier post can leak into this one.
  outcome = FeedbackOutcome{};
  CURL* handle = client.impl().handle;
  if (handle == nullptr) {
    outcome.lastError = "the HTTP client could not be created";
    return kWebFeedbackFailed;
  }
  FeedbackBody body(handle);
  if (body.mime() == nullptr) {
    outcome.lastError = "out of memory";
    return kWebFeedbackFailed;
  }
  const std::string typeName = FeedbackTypeFor(form.feedbackType).name;
  // The field names and their order make up the form the server receives.
  const std::pair<const char*, std::string> fields[] = {
      {"EmailTo", form.emailTo.empty() ? context.defaultRecipient : form.emailTo},
      {"EmailSubject", context.productTitle + " " + typeName},
      {"Name", form.name},
      {"Company Name", form.company},
      {"Email", form.email},
      {"Telephone", form.telephone},
      {"Respond Via", RespondViaText(form.respondVia)},
      {"Registered Name", context.registeredName},
      {"Registered Company", context.registeredCompany},
      {"Software Version", context.productTitle + " version " + context.productVersion},
      {"Installation Path", context.installPath},
      {"Computer Information", ComputerInformation()},
      {"Feedback", form.description},
  };
  for (const auto& [name, value] : fields) {
    if (!body.AddField(name, value)) {
      outcome.lastError = "out of memory";
      return kWebFeedbackFailed;
    }
  }
  for (const std::string& attachment : context.attachments) {
    // The result is not checked here: an attachment that cannot be opened is simply left out, and
    // the post goes on without it.
    if (!attachment.empty()) body.AddFile(attachment, UINT64_MAX);
  }
  if (!form.chosenFile.empty()) {
    if (auto failure = body.AddFile(form.chosenFile, kMaxFeedbackFileBytes)) {
      const std::string bare = BareName(form.chosenFile);
      outcome.fileMessage = failure->error == 0 ? FileSizeMessage(bare, failure->size)
                                                : ReadErrorMessage(bare, failure->error);
      // Returning before the request means a rejected file stops the post without any network
      // traffic.
      return 0;
    }
  }

  // The mime is set just before the transfer and cleared right after it, because body is freed
  // when this function returns.
  curl_easy_setopt(handle, CURLOPT_MIMEPOST, body.mime());
  std::string answer;
  const int rc = WebPerform(client, "POST", server + kFeedbackPath, limits, answer,
                            outcome.lastError, progress);
  curl_easy_setopt(handle, CURLOPT_MIMEPOST, nullptr);
  if (rc == kWebCancelled) return kWebCancelled;
  if (rc != 1) return kWebFeedbackFailed;
  // A successful HTTP answer still counts as a failure unless the server's text contains "Script
  // Completed".
  if (answer.find("Script Completed") == std::string::npos) return kWebFeedbackFailed;
  return 1;
}

std::optional<WebMessage> FeedbackResultMessage(int result, const FeedbackForm& form,
                                                const FeedbackOutcome& outcome) {
  const std::string typeName = FeedbackTypeFor(form.feedbackType).name;
  if (result == 1) {
    return WebMessage{"Feedback Successfully Sent",
                      "Thank you for submitting your " + typeName + ".",
                      WebMessageKind::kInformation, false};
  }
  // A file problem has its own message in outcome.fileMessage, and a cancel needs none, so both
  // give nothing here.
  if (result == 0 || result == kWebCancelled) return std::nullopt;
  std::string text =
      "There was an error trying to send your " + typeName + " to Tavrion.\n\nPlease try again.";
  if (!outcome.lastError.empty()) text += "\n\nError: " + outcome.lastError;
  return WebMessage{"Error Sending Feedback", std::move(text), WebMessageKind::kWarning, false};
}

int TestFeedbackService(WebClient& client, const std::string& server, std::string& error,
                        const WebProgressHook& progress) {
  std::string body;
  // Reaching the server's root is the test; every failure other than a cancel is reported as
  // kWebConnectError.
  const int rc = WebGet(client, server + "/", kConnectivityTimeouts, body, error, progress);
  if (rc == kWebCancelled) return rc;
  return rc == 1 ? 1 : kWebConnectError;
}

WebMessage InternetAccessMessage(const std::string& server, const std::string& error) {
  std::string text = "Error connecting to Tavrion's customer feedback internet service.\n\n";
  text += "This feature requires your computer to be connected to the internet\n";
  // WebHost shows only the server's host, so a URL with no http or https scheme leaves the
  // parentheses empty.
  text += "and able to reach Tavrion's web site (" + WebHost(server) + ").";
  text += "\n\nPlease make a connection to the internet and try again.";
  if (!error.empty()) text += "\n\nError: " + error;
  return WebMessage{"Internet Access Error", std::move(text), WebMessageKind::kError, false};
}

// For example, PRETTY_NAME="Example OS 1" with sysname "Linux", release "6.5.0-14-generic" and
// machine "x86_64" gives "Example OS 1 Linux 6.5.0-14-generic x86_64 (Version 6.5 build 0)".
std::string ComputerInformationFrom(std::string_view osRelease, std::string_view sysname,
                                    std::string_view release, std::string_view machine) {
  std::string name;
  std::istringstream lines{std::string(osRelease)};
  for (std::string line; std::getline(lines, line);) {
    // A later PRETTY_NAME line overrides an earlier one, and one pair of matching outer quotes is
    // stripped.
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    name = line.substr(12);
    if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') &&
        name.back() == name.front())
      name = name.substr(1, name.size() - 2);
  }
  if (name.empty()) name = "Unknown Linux Platform";

  unsigned numbers[3] = {0, 0, 0};
  size_t at = 0;
  for (unsigned& number : numbers) {
    if (at >= release.size() || !std::isdigit(static_cast<unsigned char>(release[at]))) break;
    // Stopping at 100000000 keeps the number from overflowing; the rest of a longer run of digits
    // is skipped by the next loop.
    while (at < release.size() && std::isdigit(static_cast<unsigned char>(release[at])) &&
           number < 100000000)
      number = number * 10 + static_cast<unsigned>(release[at++] - '0');
    while (at < release.size() && std::isdigit(static_cast<unsigned char>(release[at]))) ++at;
    // The first character that is not a dot ends the parse, so in "6.5.0-14" the "-14" is never
    // read and build is 0.
    if (at < release.size() && release[at] == '.')
      ++at;
    else
      break;
  }
  std::string text = name + " " + std::string(sysname) + " " + std::string(release);
  if (!machine.empty()) text += " " + std::string(machine);
  text += " (Version " + std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + " build " +
          std::to_string(numbers[2]) + ")";
  return text;
}

std::string ComputerInformation() {
  struct utsname system {};
  // When uname fails, the text is built from placeholder values alone.
  if (uname(&system) != 0) return ComputerInformationFrom({}, "Unknown", "", "");
  std::string osRelease;
  // The first file that opens is used; when neither opens, osRelease stays empty and the name
  // becomes "Unknown Linux Platform".
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream file(path);
    if (!file) continue;
    std::ostringstream text;
    text << file.rdbuf();
    osRelease = text.str();
    break;
  }
  return ComputerInformationFrom(osRelease, system.sysname, system.release, system.machine);
}

std::string ExecutablePath() {
  std::array<char, 4096> path{};
  // readlink does not add a terminator, so the returned length marks where the path ends. A path
  // longer than 4095 bytes is cut, and a failure gives an empty string.
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
  return length > 0 ? std::string(path.data(), static_cast<size_t>(length)) : std::string();
}

// A log that already has content is cut to its last kFeedbackLogTailBytes bytes. An empty log gets
// one line, so it is not empty when it is sent.
void PrepareFeedbackLog(LogChannel* log, const char* tag) {
  if (log == nullptr) return;
  if (LogFileSize(log) > 0) {
    LogKeepTail(log, kFeedbackLogTailBytes);
  } else {
    LogPrint(log, LOG_INFO, tag, "Launching web feedback with an empty error file.");
  }
}
