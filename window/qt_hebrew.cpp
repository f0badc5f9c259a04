/*
 * Sets the application right to left and installs Qt's own Hebrew translation; a failed load frees
 * the translator, keeps the new direction and returns false.
 */
#include "qt_hebrew.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

bool speak_hebrew(QApplication& app) {
    app.setLayoutDirection(Qt::RightToLeft);
    auto* translator = new QTranslator(&app);
    if (!translator->load(QStringLiteral("qtbase_he"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    app.installTranslator(translator);
    return true;
}
