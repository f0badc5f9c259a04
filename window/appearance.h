#pragma once

class QApplication;
class QColor;
class QWidget;

// The dark appearance with the blue theme: Fusion, a dark palette, Roboto 13 px. Process-wide,
// set once before any widget exists.
void apply_dark_appearance(QApplication& app);

// The widget's text in colour, as a status line shows how things stand.
void set_text_colour(QWidget* widget, const QColor& colour);
