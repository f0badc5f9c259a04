#pragma once

#include <QWidget>

#include "harvest.h"

class QLabel;
class QPushButton;
class search_bar;
class text_view;

// The strings tab: the text view with its search bar, its offsets gutter, going to a line or an
// image offset, and saving the text as edited.
class strings_panel : public QWidget {
    Q_OBJECT
public:
    explicit strings_panel(QWidget* parent = nullptr);

    text_view* view() const { return view_; }
    search_bar* bar() const { return bar_; }
    void toggle_offsets();
    void go_to();
    void save_as();
    // The rule the text of the next scans is harvested by, as the rule's button says.
    vesmar::text_rule text_rule() const;

    QPushButton* btn_offsets = nullptr;
    QPushButton* btn_save_as = nullptr;
    QPushButton* btn_strings_rule = nullptr;
    // Which image the line gone to belongs to, after Ctrl+G.
    QLabel* lbl_section = nullptr;

signals:
    // The rule's button was switched by the user.
    void text_rule_changed(vesmar::text_rule rule);

private:
    void show_section();

    text_view* view_;
    search_bar* bar_;
};
