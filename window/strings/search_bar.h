#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <QWidget>

#include "text_search.h"

class QCheckBox;
class QColor;
class QLabel;
class QLineEdit;
class QPushButton;
class text_view;

// The search bar of the strings tab. Every change of the query or of the text starts a search of
// the whole text on a thread of its own and cancels the one before, so the window never waits
// for a search; the hits come back to the view to be marked, and next and previous step through
// them from the caret.
class search_bar : public QWidget {
    Q_OBJECT
public:
    search_bar(text_view* view, QWidget* parent);
    ~search_bar() override;

    // Shows the bar with the query selected, ready to be typed over.
    void open();
    void close_bar();
    // Selects the next hit after the caret (or the one before), once the search has found them.
    void find_next(bool forward);
    bool searching() const { return searching_; }

    QLineEdit* field = nullptr;
    QCheckBox* check_regex = nullptr;
    QCheckBox* check_case = nullptr;
    QPushButton* btn_previous = nullptr;
    QPushButton* btn_next = nullptr;
    QPushButton* btn_close = nullptr;
    QLabel* lbl_count = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct running_search {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> cancelled;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void restart();
    void take_hits(std::uint64_t generation, std::shared_ptr<const std::vector<search_hit>> hits);
    void cancel_all();
    void join_finished();
    void show_count(std::size_t current);
    void set_count_colour(const QColor& colour);

    text_view* view_;
    std::vector<running_search> running_;
    std::uint64_t generation_ = 0;
    bool searching_ = false;
    int pending_steps_ = 0;  // next (+1) or previous (-1) asked for before the hits came
};
