#pragma once

#include <QWidget>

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

    QPushButton* btn_offsets = nullptr;
    QPushButton* btn_save_as = nullptr;
    // Which image the line gone to belongs to, after Ctrl+G.
    QLabel* lbl_section = nullptr;

private:
    void show_section();

    text_view* view_;
    search_bar* bar_;
};
