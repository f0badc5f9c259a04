/*
 * Decides whether a window can open, hands the command-line image to the window, and ends the
 * process after the event loop without running destructors.
 */
#include "entry.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <QApplication>
#include <QFile>
#include <QStringList>

#include "command_line.h"
#include "vesmar.h"

namespace {

bool named(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

}  // namespace

bool graphical_session_available() {
    return named("DISPLAY") || named("WAYLAND_DISPLAY") || named("QT_QPA_PLATFORM");
}

void load_from_arguments(Vesmar& window, const QStringList& arguments) {
    std::vector<std::string> args;
    // Index 0, the program name, is skipped; each argument goes to the parser as local 8-bit file
    // name bytes.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        args.push_back(QFile::encodeName(arguments.at(i)).toStdString());
    }
    const parsed_window_command_line parsed = parse_window_command_line(args);
    if (const auto* command = std::get_if<window_command>(&parsed); command != nullptr && command->image) {
        window.load_image(QFile::decodeName(command->image->c_str()));
    }
}

void run_until_closed(QApplication& app, Vesmar& window) {
    window.show();
    const int status = app.exec();
    window.stop_scans();
    std::cout.flush();
    std::cerr.flush();
    // _Exit flushes no streams, so every buffer is flushed first.
    std::fflush(nullptr);
    std::_Exit(status);
}
