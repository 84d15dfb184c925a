// The feedback window's checks of what the user typed and of the chosen file, as pure
// functions: the problem to show (text, caption and the box that gets the focus), or nothing.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace ui {

// What the send checks read from the form.
struct FeedbackFields {
  QString name;
  QString email;
  QString telephone;
  QString emailTo;     // the representative's address
  int respondVia = 1;  // index in the "Respond via" list; 0 is "No response necessary"
};

struct FieldProblem {
  QString text;
  QString caption;
  QString focus;  // object name of the box to focus
};

// The first problem of the send checks, in the order the user should fix them.
std::optional<FieldProblem> CheckFeedbackFields(const FeedbackFields& fields);

// Largest file that goes with a feedback post.
inline constexpr int64_t kMaxFeedbackFileBytes = 8388608;  // 8 MiB
// Uploads above this size show the upload bar.
inline constexpr int64_t kUploadBarBytes = 2097152;  // 2 MiB

// The refusal for a chosen file of `size` bytes named `bareName`, or nothing when it may go.
std::optional<QString> CheckFeedbackFileSize(const QString& bareName, int64_t size);

}  // namespace ui

namespace ui {

// The text of the "Error Reading File" box for a chosen file named `bareName` that could not be
// read, from the system's `message` about it.
QString FileReadErrorText(const QString& bareName, const QString& message);

}  // namespace ui
