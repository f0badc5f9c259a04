/*
 * Runs the text view's find bar. Each change to the query, an option or the text restarts a search
 * on a background thread over the store's pieces. Results come back through a queued call tagged
 * with a generation number, so only the latest search's hits reach the view. A step asked for
 * before results arrive is kept in pending_steps_ and replayed when they do. Searches stop through
 * cancel flags, and their threads are joined once done or when the bar is destroyed.
 */
#include "search_bar.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "text_view.h"
#include "theme.h"
#include "window_settings.h"

search_bar::search_bar(text_view* view, QWidget* parent) : QWidget(parent), view_(view) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 5);
    field = new QLineEdit(this);
    field->setPlaceholderText(QStringLiteral("חיפוש"));
    // Lets Return, Shift+Return and Escape typed in the field step through hits or close the bar.
    field->installEventFilter(this);
    check_regex = new QCheckBox(QStringLiteral("ביטוי רגולרי"), this);
    check_case = new QCheckBox(QStringLiteral("התאמת רישיות"), this);
    btn_previous = new QPushButton(QStringLiteral("הקודם"), this);
    btn_next = new QPushButton(QStringLiteral("הבא"), this);
    btn_close = new QPushButton(QStringLiteral("✕"), this);
    btn_previous->setToolTip(QStringLiteral("המופע הקודם (Shift+F3)"));
    btn_next->setToolTip(QStringLiteral("המופע הבא (F3)"));
    check_regex->setToolTip(QStringLiteral("חפש לפי ביטוי רגולרי (RE2)"));
    check_case->setToolTip(QStringLiteral("הבחן בין אותיות גדולות לקטנות"));
    btn_close->setToolTip(QStringLiteral("סגור את החיפוש (Escape)"));
    lbl_count = new QLabel(this);
    row->addWidget(field, 1);
    row->addWidget(check_regex);
    row->addWidget(check_case);
    row->addWidget(btn_previous);
    row->addWidget(btn_next);
    row->addWidget(lbl_count);
    row->addWidget(btn_close);

    // The remembered options are set before the toggled signals are connected, so restoring them
    // neither stores them again nor restarts a search.
    const search_choices remembered = remembered_search_choices();
    check_regex->setChecked(remembered.regex);
    check_case->setChecked(remembered.match_case);
    connect(field, &QLineEdit::textChanged, this, &search_bar::restart);
    for (QCheckBox* option : {check_regex, check_case}) {
        connect(option, &QCheckBox::toggled, this, [this] {
            remember_search_choices({check_regex->isChecked(), check_case->isChecked()});
            restart();
        });
    }
    connect(btn_next, &QPushButton::clicked, this, [this] { find_next(true); });
    connect(btn_previous, &QPushButton::clicked, this, [this] { find_next(false); });
    connect(btn_close, &QPushButton::clicked, this, &search_bar::close_bar);
    // An edit makes the positions of existing hits stale, so the search starts over.
    connect(view_, &text_view::text_edited, this, &search_bar::restart);
    // The bar starts hidden, and restart does no search while it stays hidden.
    hide();
}

search_bar::~search_bar() {
    // Every thread is joined, finished or not, because each captures this.
    cancel_all();
    for (running_search& r : running_) {
        r.thread.join();
    }
}

void search_bar::open() {
    show();
    field->setFocus();
    field->selectAll();
    restart();
}

void search_bar::close_bar() {
    hide();
    restart();  // cancels and clears the marks
    view_->setFocus();
}

bool search_bar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Shift with Enter steps backwards.
            find_next(!(key->modifiers() & Qt::ShiftModifier));
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            close_bar();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void search_bar::cancel_all() {
    // Only raises the flags: find_all notices them, and the threads are joined later.
    for (running_search& r : running_) {
        r.cancelled->store(true);
    }
}

void search_bar::join_finished() {
    for (auto it = running_.begin(); it != running_.end();) {
        // Only threads that have set done are joined, so this never waits on a running search.
        if (it->done->load()) {
            it->thread.join();
            it = running_.erase(it);
        } else {
            ++it;
        }
    }
}

void search_bar::restart() {
    cancel_all();
    join_finished();
    // A result already queued from an older search now carries a stale generation and is dropped
    // in take_hits.
    ++generation_;
    view_->set_hits(nullptr);
    searching_ = false;
    lbl_count->setText(QString());
    set_count_colour(theme::text);
    const QByteArray query = field->text().toUtf8();
    // With the bar hidden or the query empty there is nothing to search, and any step still
    // waiting is dropped.
    if (isHidden() || query.isEmpty()) {
        pending_steps_ = 0;
        return;
    }
    auto pattern = std::make_shared<const text_pattern>(std::string_view(query.constData(), static_cast<std::size_t>(query.size())),
                                                        check_regex->isChecked(), check_case->isChecked());
    // An invalid pattern shows its error in orange and starts no thread.
    if (!pattern->error().empty()) {
        pending_steps_ = 0;
        set_count_colour(theme::orange);
        lbl_count->setText(QStringLiteral("ביטוי שגוי: ") + QString::fromStdString(pattern->error()));
        return;
    }
    searching_ = true;
    lbl_count->setText(QStringLiteral("מחפש…"));
    // The flags are shared by pointer, so the thread keeps them alive however long its entry stays
    // in running_.
    running_search r{{}, std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<bool>>(false)};
    const std::uint64_t generation = generation_;
    // The pieces share their bytes with the view and never change, so the thread reads them while
    // the user goes on editing; the bar joins the thread before it goes away.
    r.thread = std::thread([this, generation, pattern, pieces = view_->store().pieces(), cancelled = r.cancelled,
                            done = r.done] {
        auto hits = std::make_shared<const std::vector<search_hit>>(find_all(pieces, *pattern, *cancelled));
        // A cancelled search posts nothing, since restart has already cleared the view's hits.
        if (!cancelled->load()) {
            // Queued so that the hits reach the view on the bar's own thread.
            QMetaObject::invokeMethod(this, [this, generation, hits] { take_hits(generation, hits); },
                                      Qt::QueuedConnection);
        }
        // Set last, after the post, so join_finished joins only a thread with nothing left to do.
        done->store(true);
    });
    running_.push_back(std::move(r));
}

void search_bar::take_hits(std::uint64_t generation, std::shared_ptr<const std::vector<search_hit>> hits) {
    join_finished();
    // Results of a search that a restart has superseded are ignored.
    if (generation != generation_) {
        return;
    }
    searching_ = false;
    view_->set_hits(std::move(hits));
    // A current of 0 shows only the total.
    show_count(0);
    // A step asked for during the search runs now. For example, pending_steps_ of -1 steps
    // backwards once.
    if (pending_steps_ != 0) {
        const bool forward = pending_steps_ > 0;
        pending_steps_ = 0;
        find_next(forward);
    }
}

void search_bar::find_next(bool forward) {
    if (searching_) {
        // Only the direction is kept, not a count, so pressing F3 three times during a search
        // moves once.
        pending_steps_ = forward ? 1 : -1;
        return;
    }
    const std::optional<std::size_t> index = view_->hit_near_caret(forward);
    // An empty result leaves the selection and the count as they are.
    if (!index) {
        return;
    }
    const search_hit& hit = view_->hits()[*index];
    view_->select(hit.pos, hit.pos + hit.length);
    // The count is shown from 1, so the first hit reads "1".
    show_count(*index + 1);
}

void search_bar::set_count_colour(const QColor& colour) {
    QPalette palette = lbl_count->palette();
    palette.setColor(QPalette::WindowText, colour);
    lbl_count->setPalette(palette);
}

void search_bar::show_count(std::size_t current) {
    const std::size_t total = view_->hits().size();
    if (total == 0) {
        lbl_count->setText(QStringLiteral("אין תוצאות"));
    } else if (current == 0) {
        lbl_count->setText(QString::number(total) + QStringLiteral(" תוצאות"));
    } else {
        QString text = QString::number(current) + QStringLiteral(" מתוך ") + QString::number(total);
        // current - 1 turns the shown count back into an index. The section is added only when the
        // hit lies in a named one.
        const QString section = view_->section_at(view_->hits()[current - 1].pos);
        if (!section.isEmpty()) {
            text += QStringLiteral(" · בקובץ ") + section;
        }
        lbl_count->setText(text);
    }
}
