/*
 * Builds the strings tab: a row of tool buttons and a section label sit above the search bar and
 * the text view, and keyboard shortcuts work only while the focus is inside the panel. Go-to asks
 * for a line number or a hexadecimal image offset, moves the view's caret there and shows which
 * section the caret landed in. Save-as streams the view's store to a file chunk by chunk through
 * an atomic write. The rule button only emits the chosen harvest rule; re-reading the text is left
 * to whoever listens.
 */
#include "strings_panel.h"

#include <functional>

#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "dialogs.h"
#include "image_file.h"
#include "safe_write.h"
#include "search_bar.h"
#include "text_view.h"
#include "theme.h"

namespace {

void add_shortcut(QWidget* owner, const QKeySequence& keys, const std::function<void()>& run) {
    auto* shortcut = new QShortcut(keys, owner);
    // WidgetWithChildrenShortcut fires only while the focus is on the panel or one of its
    // children, so the same keys in other tabs are left alone.
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    // With owner as the context object, the connection ends when owner is destroyed.
    QObject::connect(shortcut, &QShortcut::activated, owner, run);
}

// "0x1f40" is an image offset in hexadecimal; a plain number is a line number.
struct go_to_target {
    bool valid = false;
    bool offset = false;
    std::uint64_t value = 0;
};

go_to_target parse_go_to(QString text) {
    text = text.trimmed();
    go_to_target target;
    if (text.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive)) {
        target.offset = true;
        target.value = text.mid(2).toULongLong(&target.valid, 16);
    } else {
        target.value = text.toULongLong(&target.valid, 10);
    }
    return target;
}

}  // namespace

strings_panel::strings_panel(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* tools = new QHBoxLayout;
    tools->setContentsMargins(0, 0, 0, 5);
    btn_offsets = new QPushButton(QStringLiteral("היסטים"), this);
    btn_offsets->setCheckable(true);
    // A pressed toggle takes the theme's hover colour. The rule button below copies the same
    // sheet, so both toggles look alike.
    btn_offsets->setStyleSheet(QStringLiteral("QPushButton:checked { background-color: %1; }").arg(theme::button_hover.name()));
    btn_offsets->setToolTip(QStringLiteral("הצג את ההיסט בקובץ של כל שורה (Ctrl+Shift+O)"));
    btn_save_as = new QPushButton(QStringLiteral("שמור בשם…"), this);
    btn_save_as->setToolTip(QStringLiteral("שמור את הטקסט לקובץ (Ctrl+Shift+S)"));
    btn_strings_rule = new QPushButton(QStringLiteral("כלל strings"), this);
    btn_strings_rule->setCheckable(true);
    btn_strings_rule->setStyleSheet(btn_offsets->styleSheet());
    btn_strings_rule->setToolTip(QStringLiteral(
        "לחוץ: כל רצף של ארבעה תווים או יותר מתווי ה-ASCII המודפסים והטאב, בדיוק כמו strings -a -n 4, כך "
        "שנתיבים, הגדרות key=value ושורות זכויות יוצרים נשארים שלמים, וההיסטים הם של strings -a -t x -n 4.\n"
        "לא לחוץ: אותיות, ספרות, רווחים ו- - . : @ _ בלבד.\n"
        "המעבר קורא מחדש את הטקסט של הקובץ הטעון, מעל הטקסט הקיים, והסריקות הבאות משתמשות בכלל שנבחר."));
    tools->addWidget(btn_offsets);
    tools->addWidget(btn_save_as);
    tools->addWidget(btn_strings_rule);
    tools->addStretch(1);
    lbl_section = new QLabel(this);
    tools->addWidget(lbl_section);
    column->addLayout(tools);

    view_ = new text_view(this);
    // The bar gets the view so that it can search and mark its text. It is laid out above the
    // view, which takes all remaining height through its stretch of 1.
    bar_ = new search_bar(view_, this);
    column->addWidget(bar_);
    column->addWidget(view_, 1);

    connect(btn_offsets, &QPushButton::clicked, this, [this] { view_->set_offsets_shown(btn_offsets->isChecked()); });
    connect(btn_save_as, &QPushButton::clicked, this, &strings_panel::save_as);
    // By the time clicked arrives, the button's checked state has already flipped, so text_rule()
    // reports the new rule.
    connect(btn_strings_rule, &QPushButton::clicked, this, [this] { emit text_rule_changed(text_rule()); });
    add_shortcut(this, QKeySequence::Find, [this] { bar_->open(); });
    add_shortcut(this, QKeySequence(Qt::CTRL | Qt::Key_G), [this] { go_to(); });
    add_shortcut(this, QKeySequence(Qt::Key_F3), [this] { bar_->find_next(true); });
    add_shortcut(this, QKeySequence(Qt::SHIFT | Qt::Key_F3), [this] { bar_->find_next(false); });
    // The shortcut does not click the button, so toggle_offsets flips it by hand.
    add_shortcut(this, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O), [this] { toggle_offsets(); });
    add_shortcut(this, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), [this] { save_as(); });
}

vesmar::text_rule strings_panel::text_rule() const {
    return btn_strings_rule->isChecked() ? vesmar::text_rule::strings : vesmar::text_rule::words;
}

void strings_panel::toggle_offsets() {
    // setChecked does not emit clicked, so the view has to be told separately.
    btn_offsets->setChecked(!btn_offsets->isChecked());
    view_->set_offsets_shown(btn_offsets->isChecked());
}

void strings_panel::go_to() {
    bool ok = false;
    const QString text = QInputDialog::getText(this, QStringLiteral("מעבר"),
                                               QStringLiteral("מספר שורה, או היסט בקובץ בהקסה (למשל 0x1f40):"),
                                               QLineEdit::Normal, QString(), &ok);
    // The dialog was cancelled.
    if (!ok) {
        return;
    }
    const go_to_target target = parse_go_to(text);
    if (!target.valid) {
        QMessageBox::critical(this, QStringLiteral("שגיאה"), QStringLiteral("לא מספר שורה ולא היסט: ") + text);
    } else if (!target.offset) {
        // The number is passed on as typed; the view counts lines from 1.
        view_->go_to_line(target.value);
        show_section();
    } else if (!view_->go_to_offset(target.value)) {
        QMessageBox::critical(this, QStringLiteral("שגיאה"), QStringLiteral("אין טקסט בהיסט הזה"));
    } else {
        show_section();
    }
    // The focus goes back to the view in every case, so its caret shows and typing or F3 act on
    // it.
    view_->setFocus();
}

void strings_panel::show_section() {
    const QString section = view_->section_at(view_->caret());
    // With no section, the label is emptied instead of showing the prefix alone.
    lbl_section->setText(section.isEmpty() ? QString() : QStringLiteral("בקובץ ") + section);
}

void strings_panel::save_as() {
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("שמור טקסט בשם"), QString(),
                                                      QStringLiteral("טקסט (*.txt);;") + all_files_filter());
    // An empty path means the dialog was cancelled.
    if (path.isEmpty()) {
        return;
    }
    try {
        // Written piece by piece as the store holds it: the text may be larger than memory.
        const text_store& store = view_->store();
        // The producer hands each chunk of the store to put, with its chars reinterpreted as
        // bytes. It holds store by reference, so it is used only within the write call below.
        const vesmar::byte_stream text{store.size(), [&store](const vesmar::piece_sink& put) {
                                           store.for_each_chunk(0, store.size(), [&put](std::string_view chunk) {
                                               put({reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()});
                                           });
                                       }};
        // encodeName gives the path in the platform's file-name encoding. Any std::exception
        // thrown while writing ends up in the error box below.
        vesmar::write_file_atomically(QFile::encodeName(path).toStdString(), text, vesmar::durability::synced);
        QMessageBox::information(this, QStringLiteral("הצלחה"), QStringLiteral("הטקסט נשמר!"));
    } catch (const std::exception& failure) {
        QMessageBox::critical(this, QStringLiteral("שגיאה"), QString::fromStdString(failure.what()));
    }
}
