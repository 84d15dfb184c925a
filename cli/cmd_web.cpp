// tavobsl web check | web feedback: the version check and the feedback post, with the texts the
// desktop window shows.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "cli/command.h"
#include "cli/json.h"
#include "cli/status.h"
#include "log/log.h"
#include "web/feedback.h"
#include "web/version_check.h"

namespace {

// The shipped configuration: the 7QA sensor's document, the built-in image's version and the
// product title built from its display name.
constexpr const char* kShippedVersionPath = "/versionfinder/7QA-Firmware.txt";
constexpr unsigned kShippedVersion = 400;
constexpr const char* kShippedTitle = "7QA Sensor Firmware Updater";
constexpr const char* kShippedVersionLine = "7QA Sensor 4.00";

using cli::kExitCancelled;
using cli::kExitFailed;
using cli::kExitFileError;
using cli::kExitOk;
using cli::kExitUsage;
using cli::kExitWebBadAnswer;
using cli::kExitWebRefused;
using cli::kExitWebUnreachable;

// Holds the defaults that `web check` reports with `capture_default_str`; `current` is text, and
// Check turns it into hundredths with ParseCurrentVersion, so "4.00" becomes 400.
struct CheckOptions {
  cli::CommonOptions common;
  std::string server = kDefaultWebServer;
  std::string path = kShippedVersionPath;
  std::string current = "4.00";
  bool json = false;
};

// An empty `respond` lets Feedback pick the reply channel from the e-mail and phone fields; `type`
// and `respond` are words that Feedback turns into list positions.
struct FeedbackOptions {
  cli::CommonOptions common;
  std::string server = kDefaultWebServer;
  std::string name, email, phone, company, emailTo, text, textFile, file;
  std::string respond;
  std::string type = "general";
  bool noLog = false;
};

// "X.YZ" (or "X", "X.Y") as hundredths; -1 when it is not such a number.
long ParseCurrentVersion(const std::string& text) {
  // Splits at the first dot. "4.5" gives major "4" and minor "5", padded to "50", so 450; "4" has
  // no dot and gives 400.
  const size_t dot = text.find('.');
  const std::string major = text.substr(0, dot);
  std::string minor = dot == std::string::npos ? "" : text.substr(dot + 1);
  // An empty string passes this test, so the check below rejects an empty major and a trailing dot
  // ("4.") separately.
  const auto digits = [](const std::string& s) {
    return s.find_first_not_of("0123456789") == std::string::npos;
  };
  // The six-digit cap on the major part keeps std::stol in range; "4.123" fails on its three-digit
  // minor, and ".5" fails on its empty major.
  if (major.empty() || major.size() > 6 || !digits(major) || minor.size() > 2 || !digits(minor) ||
      (dot != std::string::npos && minor.empty()))
    return -1;
  while (minor.size() < 2) minor += '0';
  return std::stol(major) * 100 + std::stol(minor);
}

// A web code's exit status: what went wrong, not the code (they do not fit a status).
int WebExitStatus(int code, const std::string& lastError) {
  // The switch turns web codes into exit statuses. A failed feedback post with no recorded error
  // text counts as refused; with an error text it counts as unreachable.
  switch (code) {
    case kWebConnectError:
      return kExitWebUnreachable;
    case kWebParseError:
      return kExitWebBadAnswer;
    case kWebCancelled:
      return kExitCancelled;
    case kWebFeedbackFailed:
      return lastError.empty() ? kExitWebRefused : kExitWebUnreachable;
    default:
      return kExitFailed;
  }
}

// The text of a check's message for the terminal: a question about opening the web browser is
// left out, as the command line opens none (the link is printed above it).
std::string WithoutBrowserQuestion(const WebMessage& message) {
  if (!message.yesNo) return message.text;
  // rfind picks the last such question. The cut also drops the blank line before it, so the
  // printed text ends at the paragraph above.
  const size_t question = message.text.rfind("\n\nWould you like");
  return question == std::string::npos ? message.text : message.text.substr(0, question);
}

int Check(const CheckOptions& o) {
  cli::Run run("web check", o.common);
  if (!IsWebLink(o.server))
    return run.Error(kExitUsage, "--server needs an http or https URL with a host");
  // "0" or "0.00" parse to 0 and are rejected here as well, along with the -1 of text that does
  // not parse.
  const long current = ParseCurrentVersion(o.current);
  if (current <= 0) return run.Error(kExitUsage, "--current needs a version such as 4.00");
  if (o.path.empty() || o.path.front() != '/')
    return run.Error(kExitUsage, "--path needs a path starting with /");
  // All argument checks come first, so a usage error returns before the log is opened.
  if (int status = run.OpenLog(); status != kExitOk) return status;

  WebClient client(run.log());
  const VersionCheck check = CheckVersion(client, o.server, static_cast<unsigned>(current), o.path);
  const auto message = VersionCheckMessage(check, kShippedTitle, false);
  // A negative result is a failure. With --json the error object goes to stdout, and run.Error
  // still reports the failure and sets the status.
  if (check.result < 0) {
    if (o.json) {
      std::printf("{\"error\": %d, \"reason\": %s, \"text\": %s}\n", check.result,
                  cli::JsonString(check.error).c_str(), cli::JsonString(message->text).c_str());
    }
    return run.Error(WebExitStatus(check.result, check.error),
                     "failed (" + std::to_string(check.result) + "): " + message->text);
  }
  const bool newer = IsNewerVersion(check);
  if (o.json) {
    std::printf(
        "{\"current\": \"%s\", \"found\": \"%s\", \"link\": %s, \"download\": %s, "
        "\"newer\": %s}\n",
        WebVersionText(check.current).c_str(), WebVersionText(check.answer.version).c_str(),
        cli::JsonString(check.answer.link).c_str(), check.answer.download ? "true" : "false",
        newer ? "true" : "false");
    return kExitOk;
  }
  std::printf("current: %s\n", WebVersionText(check.current).c_str());
  std::printf("found: %s\n", WebVersionText(check.answer.version).c_str());
  std::printf("link: %s\n", check.answer.link.c_str());
  std::printf("download: %s\n", check.answer.download ? "yes" : "no");
  std::printf("newer: %s\n", newer ? "yes" : "no");
  if (message) std::printf("\n%s\n", WithoutBrowserQuestion(*message).c_str());
  return kExitOk;
}

std::atomic<bool> gInterrupted{false};

void OnInterrupt(int) {
  gInterrupted = true;
}

// Index of `word` in `words`, or -1.
template <size_t N>
int IndexOf(const std::string& word, const char* const (&words)[N]) {
  for (size_t i = 0; i < N; ++i) {
    if (word == words[i]) return static_cast<int>(i);
  }
  return -1;
}

// Positions matter: Feedback stores the index, not the word, in the form. So "email" is 1 and
// "morning" is 2, and both lists must match the IsMember lists given at registration.
constexpr const char* kRespondWords[] = {"none", "email", "morning", "midday", "afternoon"};
constexpr const char* kTypeWords[] = {"general", "feature", "bug", "other"};

int Feedback(const FeedbackOptions& o) {
  cli::Run run("web feedback", o.common);
  if (!IsWebLink(o.server))
    return run.Error(kExitUsage, "--server needs an http or https URL with a host");
  if (int status = run.OpenLog(); status != kExitOk) return status;

  FeedbackForm form;
  form.name = o.name;
  form.company = o.company;
  form.email = o.email;
  form.telephone = o.phone;
  form.emailTo = o.emailTo;
  form.feedbackType = IndexOf(o.type, kTypeWords);
  if (o.respond.empty()) {
    // With no --respond, an e-mail address chooses 1 ("email"). A phone number alone chooses 2
    // ("morning"). With neither, it falls back to 1.
    form.respondVia = !o.email.empty() ? 1 : !o.phone.empty() ? 2 : 1;
  } else {
    // IsMember at registration limits --respond to these words, so IndexOf finds each one here.
    form.respondVia = IndexOf(o.respond, kRespondWords);
  }
  if (!o.textFile.empty()) {
    // Binary mode keeps the file's bytes as they are, line ends included, in the description.
    std::ifstream in(o.textFile, std::ios::binary);
    if (!in) return run.Error(kExitFileError, "cannot read " + o.textFile);
    std::ostringstream text;
    text << in.rdbuf();
    form.description = text.str();
  } else {
    form.description = o.text;
  }
  // The form is validated before the attachment check and before any network traffic, so a bad
  // form exits 2 without contacting the server.
  if (const auto problem = ValidateFeedback(form))
    return run.Error(kExitUsage, problem->message.caption + ": " + problem->message.text);
  if (!o.file.empty()) {
    if (const auto message = CheckChosenFile(o.file))
      return run.Error(kExitFileError, message->caption + ": " + message->text);
    form.chosenFile = o.file;
  }

  WebClient client(run.log());
  std::string error;
  // Any answer other than 1 stops the run before the log is prepared or anything is uploaded.
  if (TestFeedbackService(client, o.server, error) != 1) {
    const WebMessage message = InternetAccessMessage(o.server, error);
    return run.Error(kExitWebUnreachable, message.caption + ": " + message.text);
  }

  FeedbackContext context;
  context.productTitle = kShippedTitle;
  context.productVersion = kShippedVersionLine;
  context.installPath = ExecutablePath();
  // The log goes in the first attachment slot only when one was opened and --no-log was not given.
  if (!o.noLog && run.log() != nullptr) {
    PrepareFeedbackLog(run.log(), kShippedTitle);
    context.attachments[0] = run.log()->path;
  }

  // Ctrl-C cancels the upload; a progress line for uploads large enough to show a bar.
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  // From here on, Ctrl-C only sets gInterrupted. The progress callback sees the flag and returns
  // false, which asks PostFeedback to stop; the result comes back as kWebCancelled.
  sigaction(SIGINT, &action, nullptr);
  // The bar is drawn only when stdout is a terminal and -q was not given, and only for uploads
  // larger than kUploadBarBytes.
  const bool terminal = isatty(STDOUT_FILENO) && !run.quiet();
  bool shown = false;
  FeedbackOutcome outcome;
  const int rc =
      PostFeedback(client, o.server, context, form, outcome, [&](uint64_t sent, uint64_t total) {
        if (terminal && total > kUploadBarBytes) {
          // The 64-bit product keeps sent*100 from overflowing. For example, 3 MiB sent of 6 MiB
          // prints 50 %.
          std::printf("\rsending %3u%%", static_cast<unsigned>(sent * 100 / total));
          std::fflush(stdout);
          shown = true;
        }
        return !gInterrupted.load();
      });
  // Ends the carriage-return line so later output starts on a fresh line.
  if (shown) std::printf("\n");
  // A result of 0 means the chosen attachment failed, and outcome.fileMessage explains why.
  if (rc == 0) {
    return run.Error(kExitFileError,
                     outcome.fileMessage->caption + ": " + outcome.fileMessage->text);
  }
  if (rc == kWebCancelled) return run.Error(kExitCancelled, "cancelled");
  const auto message = FeedbackResultMessage(rc, form, outcome);
  // Every result other than 1 is a failure, and WebExitStatus maps it to an exit status using the
  // post's last error text.
  if (rc != 1) return run.Error(WebExitStatus(rc, outcome.lastError), message->text);
  std::printf("%s\n", message->text.c_str());
  return kExitOk;
}

// Each subcommand's options live in a shared_ptr captured by its callback. They stay alive after
// the registration lambda returns, until CLI11 calls the callback after parsing.
const bool registered = cli::RegisterCommand([](CLI::App& app) {
  CLI::App* web = app.add_subcommand("web", "ask the version service or send feedback");
  // `web` on its own does nothing; exactly one of check or feedback must follow it.
  web->require_subcommand(1);

  auto check = std::make_shared<CheckOptions>();
  CLI::App* c = web->add_subcommand(
      "check", "ask the version service whether newer firmware exists (exit 0 when it answered)");
  c->add_option("--server", check->server, "version service base URL (http or https)")
      ->capture_default_str();
  c->add_option("--path", check->path, "path of the version document")->capture_default_str();
  c->add_option("--current", check->current, "version this updater installs (X.YZ)")
      ->capture_default_str();
  c->add_flag("--json", check->json, "one JSON object on stdout");
  cli::AddCommonOptions(c, check->common);
  c->callback([check] { cli::SetExitStatus(Check(*check)); });

  auto feedback = std::make_shared<FeedbackOptions>();
  CLI::App* f = web->add_subcommand("feedback", "send feedback, with the diagnostic log");
  f->add_option("--name", feedback->name, "your name");
  f->add_option("--email", feedback->email, "your e-mail address");
  f->add_option("--phone", feedback->phone, "your telephone number");
  f->add_option("--respond", feedback->respond, "how to respond")
      ->check(CLI::IsMember({"none", "email", "morning", "midday", "afternoon"}));
  f->add_option("--company", feedback->company, "your company");
  f->add_option("--type", feedback->type, "kind of feedback")
      ->check(CLI::IsMember({"general", "feature", "bug", "other"}))
      ->capture_default_str();
  auto* text = f->add_option("--text", feedback->text, "the feedback");
  // --text and --text-file exclude each other, so Feedback reads the description from only one of
  // them.
  f->add_option("--text-file", feedback->textFile, "a file holding the feedback")->excludes(text);
  f->add_option("--file", feedback->file, "one file to send with it (up to 8 MiB)");
  f->add_option("--email-to", feedback->emailTo, "your Tavrion representative's address");
  f->add_flag("--no-log", feedback->noLog, "do not attach the diagnostic log");
  f->add_option("--server", feedback->server, "feedback service base URL (http or https)")
      ->capture_default_str();
  cli::AddCommonOptions(f, feedback->common);
  f->callback([feedback] { cli::SetExitStatus(Feedback(*feedback)); });
});

}  // namespace
