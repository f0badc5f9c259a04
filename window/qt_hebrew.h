#pragma once

class QApplication;

// Qt's own texts (dialog buttons, file dialogs, context menus) in Hebrew from Qt's installed
// translations, and every top-level window, dialogs included, laid out right to left; a window
// that keeps its own layout sets its direction itself. Returns false when the translations are
// missing: the texts then stay in English.
bool speak_hebrew(QApplication& app);
