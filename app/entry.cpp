/*
 * Runs the event loop, then flushes C++ and C output by hand, since std::_Exit may skip that.
 */
#include "entry.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <QApplication>

#include "vesmar.h"

void run_until_closed(QApplication& app, Vesmar& window) {
    window.show();
    const int status = app.exec();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}
