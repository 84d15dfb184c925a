// The desktop program's start: the application object's settings, the windows and the message
// loop.
#pragma once

class QApplication;

namespace ui {

// Makes numbers in texts independent of the user's locale. Qt's application object takes the
// user's locale for the C library as well, and a comma-decimal desktop would then make printf
// write "46,72910" into a device command; the numeric category goes back to "C".
void KeepNumbersLocaleIndependent();

// Runs the program on `application` with the arguments left after Qt took its own.
int RunGui(QApplication& application, int argc, char** argv);

}  // namespace ui
