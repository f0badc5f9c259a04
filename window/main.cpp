#include <iostream>

#include <QApplication>
#include <QIcon>

#include "appearance.h"
#include "command_line.h"
#include "entry.h"
#include "qt_hebrew.h"
#include "vesmar.h"

int main(int argc, char* argv[]) {
    if (const std::optional<int> status = answer_window_command_line(argc, argv)) {
        return *status;
    }
    if (!graphical_session_available()) {
        std::cerr << no_session_message << '\n';
        return 1;
    }
    QApplication app(argc, argv);
    // Ties the window to its desktop entry (Wayland matches them by this name) and its icon.
    QGuiApplication::setDesktopFileName("vesmar");
    QApplication::setWindowIcon(QIcon::fromTheme("vesmar"));
    apply_dark_appearance(app);
    speak_hebrew(app);
    Vesmar window;
    load_from_arguments(window, QApplication::arguments());
    run_until_closed(app, window);
}
