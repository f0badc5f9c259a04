#include "appearance.h"

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QPalette>
#include <QStyleFactory>
#include <QWidget>

#include "theme.h"

// Sets the process-wide look from theme colours: the Fusion style, a palette built from theme
// roles, and a 13-pixel Roboto font. set_text_colour recolours only one widget's WindowText.
void apply_dark_appearance(QApplication& app) {
    app.setStyle(QStyleFactory::create("Fusion"));

    QPalette palette;
    palette.setColor(QPalette::Window, theme::window);
    palette.setColor(QPalette::WindowText, theme::text);
    palette.setColor(QPalette::Base, theme::text_view);
    palette.setColor(QPalette::AlternateBase, theme::frame);
    palette.setColor(QPalette::Text, theme::text);
    palette.setColor(QPalette::Button, theme::button);
    palette.setColor(QPalette::ButtonText, theme::text);
    // Selection shares the button colour, with white text on it.
    palette.setColor(QPalette::Highlight, theme::button);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::ToolTipBase, theme::frame);
    palette.setColor(QPalette::ToolTipText, theme::text);
    palette.setColor(QPalette::PlaceholderText, theme::disabled_text);
    // Only these three text roles get a dimmed disabled colour; every other role keeps one colour
    // for all groups, as setColor without a group sets.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, theme::disabled_text);
    }
    app.setPalette(palette);

    QFont font("Roboto");
    font.setPixelSize(13);
    app.setFont(font);
}

// Copies the widget's palette so only WindowText changes, the role labels draw their text in.
void set_text_colour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}
