// The window's share of the benchmark: how long the event loop stalls while rows arrive from a
// worker, and while a large text goes into the strings tab.
//   ui_bench rows N      N records posted from a worker thread, one queued call each, a third of
//                        the pictures decoded (with thumbnails of real PNG files), then the
//                        scroll bar dragged through them
//   ui_bench text FILE [search-targets]
//                        the text in FILE arriving as a scan hands it over, searched and copied
//   ui_bench giant IMAGE the window's scan of an image that is one run, and steps on that line
// Prints "what<TAB>figure<TAB>target" lines (the target may be empty).
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

#include <QApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include "appearance.h"
#include "rows.h"
#include "search_bar.h"
#include "strings_panel.h"
#include "text_view.h"
#include "thumbnail_cache.h"
#include "vesmar.h"

namespace {

double memory_mib(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0) {
            return std::stod(line.substr(std::string(field).size())) / 1024.0;
        }
    }
    return 0;
}

// Notes the longest gap between two turns of the event loop.
class stall_meter : public QObject {
public:
    stall_meter() {
        clock_.start();
        connect(&timer_, &QTimer::timeout, this, [this] {
            worst_ = std::max(worst_, clock_.restart());
        });
        timer_.start(1);
    }
    qint64 worst_ms() const { return worst_; }
    void reset() {
        worst_ = 0;
        clock_.restart();
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 worst_ = 0;
};

// Distinct small PNG files for the decoded pictures' rows, so thumbnails are really made.
std::vector<std::string> thumbnail_sources(const QTemporaryDir& dir, int count) {
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        QImage image(96 + i % 50, 64, QImage::Format_RGB32);
        image.fill(QColor::fromHsv(i * 7 % 360, 200, 200));
        const QString path = dir.filePath(QStringLiteral("img_%1.png").arg(i));
        image.save(path, "png");
        paths.push_back(path.toStdString());
    }
    return paths;
}

// Drags the pictures list's scroll bar from top to bottom in steps a frame apart, as a hand would,
// noting the worst stall and the thumbnail cache's largest size on the way.
void drag_scroll_bar(Vesmar& w, stall_meter& meter, std::size_t& cache_peak) {
    auto* list = static_cast<record_list_view*>(w.list_img);
    QScrollBar* bar = list->verticalScrollBar();
    constexpr int steps = 300;
    meter.reset();
    for (int step = 0; step <= steps; ++step) {
        bar->setValue(static_cast<int>(static_cast<long long>(bar->maximum()) * step / steps));
        QElapsedTimer frame;
        frame.start();
        while (frame.elapsed() < 16) {
            QApplication::processEvents(QEventLoop::AllEvents, 16);
        }
        cache_peak = std::max(cache_peak, list->thumbnails()->used_bytes());
    }
}

int rows(Vesmar& w, long n) {
    QTemporaryDir dir;
    const std::vector<std::string> sources = thumbnail_sources(dir, 2000);
    std::size_t cache_peak = 0;
    qint64 drag_worst = 0;
    stall_meter meter;
    QElapsedTimer since_start;
    std::atomic<bool> all_posted{false};
    double shown_after = 0;
    QTimer::singleShot(50, [&] {
        meter.reset();
        since_start.start();
        std::thread([&w, n, &all_posted, &sources] {
            for (long i = 0; i < n; ++i) {
                const bool decoded = i % 3 == 0;
                vesmar::resource_record r{static_cast<std::uint64_t>(i), i % 5 ? "image" : "audio", i % 5 ? "bmp" : "wav",
                                          static_cast<std::uint64_t>(i) * 65537, 50000,
                                          decoded && i % 5 ? sources[static_cast<std::size_t>(i) % sources.size()]
                                                           : "/home/user/images/Full_Extraction/raw_" + std::to_string(i * 65537) + ".bmp",
                                          std::string(decoded ? vesmar::status_valid : vesmar::status_raw),
                                          "/home/user/images/image.bin", std::uint64_t{1} << 40};
                QMetaObject::invokeMethod(&w, [&w, r = std::move(r)]() mutable { w.add_item_to_list(std::move(r)); },
                                          Qt::QueuedConnection);
            }
            all_posted = true;
        }).detach();
    });
    QTimer poll;
    qint64 arrival_worst = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const long shown = w.list_img->model()->rowCount() + w.list_audio->model()->rowCount();
        if (all_posted && shown == n) {
            poll.stop();
            w.list_img->scrollToBottom();
            QApplication::processEvents();
            shown_after = static_cast<double>(since_start.elapsed()) / 1000.0;
            arrival_worst = meter.worst_ms();
            drag_scroll_bar(w, meter, cache_peak);
            drag_worst = meter.worst_ms();
            QApplication::quit();
        }
    });
    poll.start(10);
    QApplication::exec();
    const std::string name = "rows " + std::to_string(n) + ": ";
    const long limit_ms = n >= 1000000 ? 100 : 50;
    const std::size_t budget = static_cast<record_list_view*>(w.list_img)->thumbnails()->budget_bytes();
    std::cout << name << "worst event-loop stall\t" << arrival_worst << " ms\t<= " << limit_ms << " ms: "
              << (arrival_worst <= limit_ms ? "met" : "NOT met") << "\n"
              << name << "worst stall while the scroll bar is dragged through them\t" << drag_worst << " ms\t<= "
              << limit_ms << " ms: " << (drag_worst <= limit_ms ? "met" : "NOT met") << "\n"
              << name << "largest thumbnail cache\t" << cache_peak / 1024 << " KiB\t<= " << budget / 1024
              << " KiB: " << (cache_peak <= budget ? "met" : "NOT met") << "\n"
              << name << "time until the last row is shown\t" << shown_after << " s\t\n"
              << name << "peak memory of the process\t" << static_cast<long>(memory_mib("VmHWM:")) << " MiB\t" << std::endl;
    return 0;
}

void print(const std::string& what, const std::string& figure, const std::string& target = "") {
    std::cout << what << '\t' << figure << '\t' << target << std::endl;
}

std::string verdict(bool met) { return met ? "met" : "NOT met"; }

// Runs the event loop until done() holds, checking every millisecond; returns the seconds it took.
double wait_until(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done()) {
            QApplication::quit();
        }
    });
    poll.start(1);
    QApplication::exec();
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

// The text's arrival as a scan delivers it (indexed on the worker), a search through the bar as
// the user would type it, and a copy of everything.
// The search targets hold for the text of the 1 GiB random image (about 24 MB); other texts only
// report their figures.
int text(Vesmar& w, const char* file, bool search_targets) {
    std::ifstream in(file, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const double size_mib = static_cast<double>(content.size()) / (1024.0 * 1024.0);
    const std::string name = "text of " + std::to_string(static_cast<long>(size_mib)) + " MiB";
    w.tabview->setCurrentIndex(2);
    QTimer::singleShot(300, [] { QApplication::quit(); });  // the window's first paint is not the text's
    QApplication::exec();

    const double rss_before = memory_mib("VmRSS:") - size_mib;  // the text itself is handed over, not copied
    QElapsedTimer index_clock;
    index_clock.start();
    std::shared_ptr<const text_block> block;
    std::thread([&] { block = make_text_block(std::move(content)); }).join();
    const double index_seconds = static_cast<double>(index_clock.nsecsElapsed()) / 1e9;
    stall_meter meter;
    QMetaObject::invokeMethod(&w, [&] { w.textbox->insert_block(std::move(block)); }, Qt::QueuedConnection);
    wait_until([&] { return w.textbox->store().size() > 0; });
    QTimer::singleShot(300, [] { QApplication::quit(); });
    QApplication::exec();
    const double per_byte = (memory_mib("VmRSS:") - rss_before) / size_mib;
    print(name + ", " + std::to_string(w.textbox->store().line_count()) + " lines: line index built on the worker",
          std::to_string(static_cast<long>(index_seconds * 1000)) + " ms");
    print(name + ": window frozen by its arrival", std::to_string(meter.worst_ms()) + " ms",
          "<= 50 ms: " + verdict(meter.worst_ms() <= 50));
    print(name + ": memory per byte of text", std::to_string(per_byte) + " bytes", "<= about 10: " + verdict(per_byte <= 10));

    auto* panel = w.tab_text->findChild<strings_panel*>();
    search_bar* bar = panel->bar();
    bar->open();
    struct query {
        const char* what;
        const char* pattern;
        bool regex;
        double limit;
    };
    for (const query& q : {query{"literal search", "wxyz", false, 0.1}, query{"literal search ignoring case", "wxyz", false, 1.0},
                           query{"regex search", "[0-9]{2}[a-z]+[.:@]", true, 1.0}}) {
        bar->check_regex->setChecked(q.regex);
        bar->check_case->setChecked(std::string(q.what) == "literal search" || q.regex);
        meter.reset();
        bar->field->setText(QString::fromLatin1(q.pattern));
        const double seconds = wait_until([&] { return !bar->searching(); });
        print(name + ": " + q.what + " \"" + q.pattern + "\" (" + std::to_string(w.textbox->hits().size()) + " hits)",
              std::to_string(static_cast<long>(seconds * 1000)) + " ms, window frozen at most " + std::to_string(meter.worst_ms()) + " ms",
              search_targets ? "<= " + std::to_string(static_cast<long>(q.limit * 1000)) + " ms: " + verdict(seconds <= q.limit)
                             : std::string());
    }
    bar->close_bar();

    w.textbox->select_all();
    const double before_copy = memory_mib("VmRSS:");
    meter.reset();
    QMetaObject::invokeMethod(&w, [&] { w.textbox->copy(); }, Qt::QueuedConnection);
    QTimer::singleShot(300, [] { QApplication::quit(); });
    QApplication::exec();
    print(name + ": select all and copy, window frozen for", std::to_string(meter.worst_ms()) + " ms",
          "<= 50 ms: " + verdict(meter.worst_ms() <= 50));
    print(name + ": memory the copy adds", std::to_string(static_cast<long>(memory_mib("VmRSS:") - before_copy)) + " MiB");
    return 0;
}

// Closes any message box the window puts up (the completion report).
class box_closer : public QObject {
public:
    box_closer() {
        connect(&timer_, &QTimer::timeout, this, [] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                modal->close();
            }
        });
        timer_.start(5);
    }

private:
    QTimer timer_;
};

// The window's own scan of an image that is one printable run, then every kind of step on the one
// line of that length it shows: each timed from the key to the end of the repaint.
int giant(Vesmar& w, const char* image) {
    const double image_mib = static_cast<double>(std::filesystem::file_size(image)) / (1024.0 * 1024.0);
    w.tabview->setCurrentIndex(2);
    w.textbox->setFocus();
    box_closer closer;
    stall_meter meter;
    QTimer::singleShot(300, [] { QApplication::quit(); });  // the window's first paint is not the scan's
    QApplication::exec();
    meter.reset();
    std::thread([&w, path = QString::fromLocal8Bit(image)] { w.scan_file_thread(path); }).detach();
    const double seconds = wait_until([&] { return w.lbl_status->text().startsWith(QStringLiteral("סיום")); });
    const double text_mib = static_cast<double>(w.textbox->store().size()) / (1024.0 * 1024.0);
    const double peak = memory_mib("VmHWM:");
    const double budget = (image_mib + text_mib) * 1.25;
    const std::string name = "one run of " + std::to_string(static_cast<long>(image_mib)) + " MiB";
    print(name + ": scan through the window", std::to_string(seconds).substr(0, 5) + " s, window frozen at most " +
                                                   std::to_string(meter.worst_ms()) + " ms");
    print(name + ": peak memory vs image + text + 25%",
          std::to_string(static_cast<long>(peak)) + " MiB vs " + std::to_string(static_cast<long>(budget)) + " MiB",
          verdict(peak <= budget));

    text_view* view = w.textbox;
    view->setFocus();
    struct step {
        const char* what;
        std::function<void()> act;
    };
    const auto key = [view](Qt::Key k, Qt::KeyboardModifiers m = {}) {
        return [view, k, m] { QTest::keyClick(view, k, m); };
    };
    const step steps[] = {
        {"End", key(Qt::Key_End)},
        {"type a character at the end", key(Qt::Key_X)},
        {"Left", key(Qt::Key_Left)},
        {"Home", key(Qt::Key_Home)},
        {"Shift+End", key(Qt::Key_End, Qt::ShiftModifier)},
        {"Ctrl+C", key(Qt::Key_C, Qt::ControlModifier)},
        {"click in the middle", [view] {
             view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->maximum() / 2);
             QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(200, 5));
         }},
        {"type a character in the middle", key(Qt::Key_Y)},
        {"Backspace", key(Qt::Key_Backspace)},
        {"select all", key(Qt::Key_A, Qt::ControlModifier)},
        {"type over everything", key(Qt::Key_Z)},
        {"undo", key(Qt::Key_Z, Qt::ControlModifier)},
        {"redo", key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier)},
        {"undo again", key(Qt::Key_Z, Qt::ControlModifier)},
    };
    qint64 worst = 0;
    std::string worst_step;
    for (const step& s : steps) {
        QElapsedTimer clock;
        clock.start();
        s.act();
        view->viewport()->repaint();
        const qint64 ms = clock.elapsed();
        if (ms >= worst) {
            worst = ms;
            worst_step = s.what;
        }
    }
    print(name + ": slowest caret move, edit or paint on the line (" + worst_step + ")", std::to_string(worst) + " ms",
          "<= 50 ms: " + verdict(worst <= 50));
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::cerr << "usage: ui_bench rows N | ui_bench text FILE [search-targets] | ui_bench giant IMAGE\n";
        return 2;
    }
    QApplication app(argc, argv);
    apply_dark_appearance(app);
    Vesmar w;
    w.show();
    const std::string mode = argv[1];
    if (mode == "rows") {
        return rows(w, std::stol(argv[2]));
    }
    return mode == "giant" ? giant(w, argv[2]) : text(w, argv[2], argc > 3 && std::string(argv[3]) == "search-targets");
}
