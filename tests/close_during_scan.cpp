// Helper for the lifecycle test: opens the window as the program does, loads IMAGE through the
// open dialog, and closes the window DELAY_MS later, while the scan still runs.
#include <QApplication>
#include <QFileInfo>
#include <QFileDialog>
#include <QTimer>

#include <string>

#include "appearance.h"
#include "entry.h"
#include "vesmar.h"
#include "window_settings.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // Never the user's own settings: this program loads images, which the window remembers. The
    // program ends by _Exit, so they go beside the image, into the test's own folder.
    keep_settings_in(QFileInfo(QString::fromLocal8Bit(argv[1])).absolutePath() + QStringLiteral("/settings"));
    apply_dark_appearance(app);
    const QString image = QString::fromLocal8Bit(argv[1]);
    const int delay_ms = std::stoi(argv[2]);
    Vesmar window;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            dialog->selectFile(image);
            static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
            answer.stop();
            QTimer::singleShot(delay_ms, &window, &Vesmar::close);
        }
    });
    answer.start(5);
    QTimer::singleShot(0, &window, &Vesmar::load_bin_file);
    run_until_closed(app, window);
}
