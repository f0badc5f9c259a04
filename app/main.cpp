#include <QApplication>

#include "appearance.h"
#include "entry.h"
#include "vesmar.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    apply_dark_appearance(app);
    Vesmar window;
    run_until_closed(app, window);
}
