#pragma once

#include <QStringList>

class QApplication;
class Vesmar;

// What vesmar says, on one line, where no window can be shown.
inline constexpr const char* no_session_message =
    "vesmar needs a graphical session (X11 or Wayland); without one, use vesmar-scan IMAGE";

// Whether a window can be shown: an X11 or Wayland display is named, or the user chose Qt's
// platform (QT_QPA_PLATFORM) himself. Asked before QApplication exists, which would abort.
bool graphical_session_available();

// The image named on the command line (command_line.h; Qt has taken its options already), loaded
// and scanned at start.
void load_from_arguments(Vesmar& window, const QStringList& arguments);

// Shows the window, runs the event loop until it is closed, then ends the process at once:
// scan workers may still be posting to the window, so no destructor may run under them. The
// files the scans are writing are finished or removed first.
[[noreturn]] void run_until_closed(QApplication& app, Vesmar& window);
