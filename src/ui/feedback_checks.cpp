/*
 * Turns the feedback form's entries, a chosen file's size and a system error message into the text
 * the window shows, or into nothing when all is well. Each function is pure and returns at its
 * first match, so the order of the tests is the order in which the user meets the problems.
 */
#include "ui/feedback_checks.h"

namespace ui {

// The name is checked first. A phone or email is needed only when a response is asked for, since
// respondVia 0 needs none. The representative's address is optional and only needs an '@'. The
// user's own address needs an '@' and no space.
std::optional<FieldProblem> CheckFeedbackFields(const FeedbackFields& fields) {
  if (fields.name.isEmpty()) {
    return FieldProblem{"Please enter your name in the name field", "Missing Information",
                        "edName"};
  }
  if (fields.email.isEmpty() && fields.telephone.isEmpty() && fields.respondVia != 0) {
    return FieldProblem{
        "Please enter your phone number or email address so Tavrion "
        "can respond to your feedback.",
        "Missing Information", "edTelephone"};
  }
  if (!fields.emailTo.isEmpty() && !fields.emailTo.contains('@')) {
    return FieldProblem{
        "The email address you entered for your Tavrion\n"
        "Representative isn't complete.\n\n"
        "Please enter a complete email address including\n"
        "the '@' symbol and domain name.",
        "Bad Email Address", "edEmailTo"};
  }
  if (!fields.email.isEmpty() && (!fields.email.contains('@') || fields.email.contains(' '))) {
    QString text =
        "The email address you entered doesn't seem to be correct.\n\n"
        "Please enter a complete email address including\n"
        "the '@' symbol and domain name.";
    if (fields.email.contains(' ')) {
      text += "\n\nPlease remove any space characters in the email address.";
    }
    return FieldProblem{text, "Bad Email Address", "edEmail"};
  }
  return std::nullopt;
}

// Exactly 8388608 bytes still goes. One byte more gives 8388609 / 1048576 = 8.000001, written with
// one decimal as "8.0 MB", so the refusal can show the limit itself.
std::optional<QString> CheckFeedbackFileSize(const QString& bareName, int64_t size) {
  if (size <= kMaxFeedbackFileBytes) return std::nullopt;
  // QString::number always writes a full stop, whatever the desktop's locale.
  const QString megabytes = QString::number(double(size) / 1048576.0, 'f', 1);
  return "The file \"" + bareName + "\" is too big.\n\n" +
         "The maximun file size you can send with your feedback\n" +
         "is 8 megabytes (this file is " + megabytes + " MB)." +
         "\n\nPlease choose a different file to send.";
}

}  // namespace ui

namespace ui {

// The first cause whose wording appears in the message, ignoring case, picks the advice. Any other
// message gets the generic advice followed by the message itself, if there is one.
QString FileReadErrorText(const QString& bareName, const QString& message) {
  QString text = "Error sending the file \"" + bareName + "\". ";
  // The Windows and the POSIX wording of the same two causes.
  if (message.contains("cannot find the file", Qt::CaseInsensitive) ||
      message.contains("No such file", Qt::CaseInsensitive)) {
    return text + "\nThe file is empty or can't be found on the system." +
           "\n\nPlease check your file name and try again.";
  }
  if (message.contains("used by another process", Qt::CaseInsensitive) ||
      message.contains("busy", Qt::CaseInsensitive)) {
    return text + "\nThe file is open and in use with another application." +
           "\n\nPlease close the file and try again.";
  }
  text += "\n\nPlease try again.";
  if (!message.isEmpty()) text += "\n\nError: " + message;
  return text;
}

}  // namespace ui
