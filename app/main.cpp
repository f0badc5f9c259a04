#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <QApplication>

#include "appearance.h"
#include "vesmar.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    apply_dark_appearance(app);

    Vesmar window;
    window.show();
    const int status = app.exec();

    // Scan workers may still be posting to the window: end the process here, without running
    // destructors under them.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}
