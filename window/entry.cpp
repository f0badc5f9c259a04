#include "entry.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <QApplication>
#include <QStringList>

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
    if (arguments.size() > 1) {
        window.load_image(arguments.at(1));
    }
}

void run_until_closed(QApplication& app, Vesmar& window) {
    window.show();
    const int status = app.exec();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}
