#pragma once

class QApplication;

// The dark appearance with the blue theme: Fusion, a dark palette, Roboto 13 px. Process-wide,
// set once before any widget exists.
void apply_dark_appearance(QApplication& app);
