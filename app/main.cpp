#include <QApplication>
#include <QIcon>

#include "appearance.h"
#include "entry.h"
#include "vesmar.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // Ties the window to its desktop entry (Wayland matches them by this name) and its icon.
    QGuiApplication::setDesktopFileName("vesmar");
    QApplication::setWindowIcon(QIcon::fromTheme("vesmar"));
    apply_dark_appearance(app);
    Vesmar window;
    run_until_closed(app, window);
}
