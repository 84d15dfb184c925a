// The feedback post: the user's description, contact details and one chosen file, with the
// diagnostic log and a description of the computer, posted as one multipart form to the
// feedback service.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "web/web.h"

struct LogChannel;

// Largest chosen file, checked when it is chosen and again when it is sent (8 MiB).
inline constexpr uint64_t kMaxFeedbackFileBytes = 0x800000;
// Uploads above this size show a progress bar (2 MiB).
inline constexpr uint64_t kUploadBarBytes = 0x200000;
// The log is cut to its last 32 KiB before it is attached.
inline constexpr long kFeedbackLogTailBytes = 0x8000;

// What the application hands over before the form opens; empty texts are allowed.
struct FeedbackContext {
  std::string productTitle;    // the main window's caption
  std::string productVersion;  // the instrument name and firmware version line
  std::string registeredName;
  std::string registeredCompany;
  std::string defaultRecipient = kDefaultFeedbackRecipient;  // when the form's is empty
  std::string attachments[3];  // attached when present, failures ignored (the log first)
  std::string startFolder;     // where choosing a file starts
  std::string installPath;     // full path of the updater's program
};

// The choices of "Respond Via", in the form's order; index 0 needs no contact.
inline constexpr const char* kRespondViaChoices[] = {
    "No response necessary", "Email", "Telephone (morning is best)", "Telephone (mid day is best)",
    "Telephone (afternoon is best)"};
// The choices of the feedback type, in the form's order.
inline constexpr const char* kFeedbackTypeChoices[] = {"General Feedback", "Feature Suggestion",
                                                       "Bug Report", "Other"};

// The form's boxes.
struct FeedbackForm {
  std::string name;
  std::string company;
  std::string email;
  std::string telephone;
  int respondVia = 1;    // index into kRespondViaChoices
  int feedbackType = 0;  // index into kFeedbackTypeChoices
  std::string description;
  std::string chosenFile;  // full path of the file to send, empty for none
  std::string emailTo;     // the representative's address, empty for the default recipient
};

// The contact details kept between runs under their own key.
struct FeedbackContact {
  std::string name, company, phone, email, emailTo;
};
// Reads "Name", "Company", "Phone", "Email", "EmailTo" (empty where absent).
FeedbackContact LoadFeedbackContact(const TextStore& store);
// Writes the five values; false when one could not be kept.
bool SaveFeedbackContact(TextStore& store, const FeedbackContact& contact);

// "Respond Via" text of a choice; "Unknown RespondVia" outside the list.
std::string RespondViaText(int index);

// The type's name ("General Feedback" ... "Other Feedback"; General for an unknown index), the
// prompt above the description and whether the hidden log box is checked.
struct FeedbackType {
  std::string name;
  std::string prompt;
  bool logChecked = false;
};
FeedbackType FeedbackTypeFor(int index);

// The box a validation failure moves the focus to.
enum class FeedbackField { kName, kTelephone, kEmailTo, kEmail };

struct FeedbackProblem {
  WebMessage message;
  FeedbackField focus;
};

// The form's checks in their order (name, a way to respond, the representative's address, the
// e-mail address); the first failure, or nothing when the form may be sent. Pure.
std::optional<FeedbackProblem> ValidateFeedback(const FeedbackForm& form);

// The "File Size Error" message for a chosen file of `size` bytes, or nothing when it may be
// sent (up to kMaxFeedbackFileBytes). `bareName` is the file's name without its folder.
std::optional<WebMessage> FileSizeMessage(std::string_view bareName, uint64_t size);

// Checks a chosen file when the user picks it: its size, or the "Error Reading File" message
// when it cannot be read. Nothing when it may be sent.
std::optional<WebMessage> CheckChosenFile(const std::string& path);

// Outcome of a post, beyond its result.
struct FeedbackOutcome {
  std::string lastError;  // the reason of a failure (empty when the service refused)
  std::optional<WebMessage> fileMessage;  // why the chosen file could not be attached
};

// Posts the form to `server` + "/php-bin/app_feedback.php" as multipart/form-data: the thirteen
// text fields in the form's order, each present attachment of the context (skipped when it
// cannot be read), then the chosen file (its size checked again against kMaxFeedbackFileBytes).
// A file part is named after the file's bare name with quotes, backslashes and control
// characters replaced by "_". Returns 1 when the service's answer holds "Script Completed";
// 0 when the chosen file could not be attached (`outcome.fileMessage` says why, nothing sent);
// kWebFeedbackFailed with `outcome.lastError` for a failed request (empty when the service
// answered without "Script Completed"); kWebCancelled when `progress` said stop. Uses
// kFeedbackTimeouts unless `limits` is given.
int PostFeedback(WebClient& client, const std::string& server, const FeedbackContext& context,
                 const FeedbackForm& form, FeedbackOutcome& outcome,
                 const WebProgressHook& progress = {},
                 const WebTimeouts& limits = kFeedbackTimeouts);

// The dialog after a post: "Feedback Successfully Sent" for 1, "Error Sending Feedback" for a
// failure, nothing for 0 (the file message was the report) and for a cancel.
std::optional<WebMessage> FeedbackResultMessage(int result, const FeedbackForm& form,
                                                const FeedbackOutcome& outcome);

// The connectivity test before the form opens: GETs "/" from the feedback service. 1, or
// kWebConnectError with the reason in `error`; kWebCancelled when `progress` said stop.
int TestFeedbackService(WebClient& client, const std::string& server, std::string& error,
                        const WebProgressHook& progress = {});

// The "Internet Access Error" message for a failed connectivity test.
WebMessage InternetAccessMessage(const std::string& server, const std::string& error);

// The system's description: the distribution's name (/etc/os-release), the kernel's name,
// release and machine, and " (Version M.m build N)" from the kernel release's numbers.
std::string ComputerInformation();
// The same from given parts. Pure.
std::string ComputerInformationFrom(std::string_view osRelease, std::string_view sysname,
                                    std::string_view release, std::string_view machine);

// Full path of the running program, or empty.
std::string ExecutablePath();

// Readies the diagnostic log for attaching: a log holding something is cut to its last 32 KiB
// (from a line start); an empty or missing one gets the line "Launching web feedback with an
// empty error file." at LOG_INFO under `tag` (the main window's caption).
void PrepareFeedbackLog(LogChannel* log, const char* tag);
