#pragma once

class QApplication;
class Vesmar;

// Shows the window, runs the event loop until it is closed, then ends the process at once:
// scan workers may still be posting to the window, so no destructor may run under them.
[[noreturn]] void run_until_closed(QApplication& app, Vesmar& window);
