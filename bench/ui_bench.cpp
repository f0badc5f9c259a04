// The window's share of the benchmark: how long the event loop stalls while rows arrive from a
// worker, and while a large text goes into the strings tab.
//   ui_bench rows N      N records posted from a worker thread, one queued call each, a third of
//                        the pictures decoded (with thumbnails of real PNG files), then the
//                        scroll bar dragged through them
//   ui_bench text FILE [search-targets]
//                        the text in FILE arriving as a scan hands it over, searched and copied
//   ui_bench giant IMAGE the window's scan of an image that is one run, and steps on that line
//   ui_bench image IMAGE EXPECTED-ROWS [HOLD-SECONDS]
//                        the window's own load of an image larger than memory, as a user opens
//                        it, the strings tab on screen; extraction goes beside the image
//   ui_bench scan N DIR  the window's own scan, with extraction, of an image of N small BMP
//                        pictures made in DIR, the pictures list shown with its thumbnails and
//                        its scroll bar moved about as the rows arrive
//   ui_bench filter N    N finds of a high-entropy image, most of them chance magic bytes, through
//                        each of the filter bar's choices: the filter alone, then the window's
//                        lists laid out again by the filter bar
// Prints "what<TAB>figure<TAB>target" lines (the target may be empty).
#include <array>
#include <atomic>
#include <deque>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include "appearance.h"
#include "find_filter.h"
#include "row_view.h"
#include "search_bar.h"
#include "signatures.h"
#include "strings_panel.h"
#include "text_store.h"
#include "text_view.h"
#include "thumbnail_cache.h"
#include "vesmar.h"
#include "window_settings.h"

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

// What the calling thread has had so far, in milliseconds: time on a core, and time it was ready
// to run but waited for one.
struct thread_times {
    double running = 0;
    double waiting = 0;
};

thread_times thread_times_now() {
    std::ifstream stat("/proc/thread-self/schedstat");
    double running_ns = 0, waiting_ns = 0;
    stat >> running_ns >> waiting_ns;
    return {running_ns / 1e6, waiting_ns / 1e6};
}

// Notes the longest gap between two turns of the event loop, and how many gaps were long. For the
// longest it also notes when it ended, how much of it the UI thread spent running and how much
// waiting for a core, which a machine shared with other work takes from it.
class stall_meter : public QObject {
public:
    static constexpr qint64 long_ms = 100;

    stall_meter() {
        clock_.start();
        since_reset_.start();
        times_ = thread_times_now();
        connect(&timer_, &QTimer::timeout, this, [this] {
            const qint64 gap = clock_.restart();
            const thread_times times = thread_times_now();
            if (gap > worst_) {
                worst_at_ = since_reset_.elapsed();
                worst_running_ = static_cast<qint64>(times.running - times_.running);
                worst_waiting_ = static_cast<qint64>(times.waiting - times_.waiting);
            }
            times_ = times;
            worst_ = std::max(worst_, gap);
            long_gaps_ += gap > long_ms ? 1 : 0;
        });
        timer_.start(1);
    }
    qint64 worst_ms() const { return worst_; }
    // When the worst gap ended, in milliseconds since the last reset.
    qint64 worst_at_ms() const { return worst_at_; }
    // How long the UI thread ran, and waited for a core, during the worst gap.
    qint64 worst_running_ms() const { return worst_running_; }
    qint64 worst_waiting_ms() const { return worst_waiting_; }
    long long_gaps() const { return long_gaps_; }
    void reset() {
        worst_ = 0;
        long_gaps_ = 0;
        clock_.restart();
        since_reset_.restart();
        times_ = thread_times_now();
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    QElapsedTimer since_reset_;
    thread_times times_;
    qint64 worst_ = 0;
    qint64 worst_at_ = 0;
    qint64 worst_running_ = 0;
    qint64 worst_waiting_ = 0;
    long long_gaps_ = 0;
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
                w.post([&w, r = std::move(r)]() mutable { w.add_item_to_list(std::move(r)); });
            }
            all_posted = true;
        }).detach();
    });
    QEventLoop loop;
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
            loop.quit();
        }
    });
    poll.start(10);
    loop.exec();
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

// Runs the event loop until done() holds, checking every millisecond, or until limit_seconds
// pass; returns the seconds it took. A loop of its own: QApplication::quit would close every
// window, the one being measured with them.
double wait_until(const std::function<bool()>& done, double limit_seconds = 3600) {
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || static_cast<double>(clock.elapsed()) / 1000.0 >= limit_seconds) {
            loop.quit();
        }
    });
    poll.start(1);
    loop.exec();
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

// Lets the event loop run for ms milliseconds: the window paints and settles.
void run_for(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool scan_finished(const Vesmar& w) { return w.lbl_status->text().startsWith(QStringLiteral("סיום")); }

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
    run_for(300);  // the window's first paint is not the text's

    const double rss_before = memory_mib("VmRSS:") - size_mib;  // the text itself is handed over, not copied
    QElapsedTimer index_clock;
    index_clock.start();
    std::shared_ptr<const text_block> block;
    std::thread([&] {
        // As a scan hands its text over: sealed in a spill, on file once past the spill's memory.
        vesmar::spill<char> bytes;
        bytes.append(content);
        std::string().swap(content);
        block = make_text_block(bytes.seal());
    }).join();
    const double index_seconds = static_cast<double>(index_clock.nsecsElapsed()) / 1e9;
    stall_meter meter;
    QMetaObject::invokeMethod(&w, [&] { w.textbox->insert_block(std::move(block)); }, Qt::QueuedConnection);
    wait_until([&] { return w.textbox->store().size() > 0; });
    run_for(300);
    const double per_byte = (memory_mib("VmRSS:") - rss_before) / size_mib;
    print(name + ", " + std::to_string(w.textbox->store().line_count()) + " lines: spilled and its line index built on the worker, as a scan's text",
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
    run_for(300);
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
    run_for(300);  // the window's first paint is not the scan's
    meter.reset();
    std::thread([&w, path = QString::fromLocal8Bit(image)] { w.scan_file_thread(path); }).detach();
    const double seconds = wait_until([&] { return scan_finished(w); });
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

// An image of count small BMP pictures, each a different colour, with a little filler between
// them. No colour byte is 0x42 or 0x4D, so no "BM" inside a picture starts another find.
void write_bmp_finds_image(const std::filesystem::path& path, long count) {
    QImage picture(8, 8, QImage::Format_RGB888);
    picture.fill(Qt::black);
    QByteArray bmp;
    {
        QBuffer buffer(&bmp);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "bmp");
    }
    constexpr int pixels_at = 54;
    constexpr std::size_t filler = 10;
    std::string find(bmp.constData(), static_cast<std::size_t>(bmp.size()));
    find.append(filler, '\0');
    std::ofstream out(path, std::ios::binary);
    for (long i = 0; i < count; ++i) {
        const char colour[3] = {static_cast<char>((i & 0xF) << 4 | 1), static_cast<char>((i >> 4 & 0xF) << 4 | 1),
                                static_cast<char>((i >> 8 & 0xF) << 4 | 1)};
        for (std::size_t at = pixels_at; at + 3 <= static_cast<std::size_t>(bmp.size()); at += 3) {
            std::copy(colour, colour + 3, find.begin() + static_cast<std::ptrdiff_t>(at));
        }
        out.write(find.data(), static_cast<std::streamsize>(find.size()));
    }
}

// The window's own scan of an image of n small pictures, extraction and thumbnails included, with
// the pictures list on screen. A hand moves its scroll bar to some other place four times a
// second, so thumbnails are made all through the scan as a user browsing the rows would ask.
int scan(Vesmar& w, long n, const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    const std::filesystem::path image = dir / "bmp-finds.bin";
    write_bmp_finds_image(image, n);
    w.tabview->setCurrentIndex(0);
    auto* list = static_cast<record_list_view*>(w.list_img);
    box_closer closer;
    stall_meter meter;
    run_for(300);  // the window's first paint is not the scan's

    std::size_t cache_peak = 0;
    QTimer hand;
    unsigned step = 0;
    QObject::connect(&hand, &QTimer::timeout, [&] {
        QScrollBar* bar = list->verticalScrollBar();
        step = step * 1103515245u + 12345u;
        bar->setValue(static_cast<int>(static_cast<long long>(bar->maximum()) * (step >> 16 & 0x3FF) / 0x3FF));
    });
    QTimer cache_watch;
    QObject::connect(&cache_watch, &QTimer::timeout, [&] { cache_peak = std::max(cache_peak, list->thumbnails()->used_bytes()); });
    cache_watch.start(5);
    hand.start(250);
    meter.reset();
    w.load_image(QString::fromStdString(image.string()));
    const double seconds = wait_until([&] { return scan_finished(w); });
    const qint64 worst = meter.worst_ms();
    const long long_stalls = meter.long_gaps();
    hand.stop();
    cache_watch.stop();
    const long shown = list->model()->rowCount();
    const std::size_t budget = list->thumbnails()->budget_bytes();
    const std::string name = "scan of " + std::to_string(n) + " small BMP finds with thumbnails: ";
    print(name + "rows shown, time to the completion", std::to_string(shown) + " rows, " + std::to_string(seconds).substr(0, 5) + " s",
          "all " + std::to_string(n) + ": " + verdict(shown == n));
    print(name + "worst event-loop stall", std::to_string(worst) + " ms", "<= 100 ms: " + verdict(worst <= 100));
    print(name + "stalls over 100 ms", std::to_string(long_stalls), "0: " + verdict(long_stalls == 0));
    print(name + "largest thumbnail cache", std::to_string(cache_peak / 1024) + " KiB",
          "<= " + std::to_string(budget / 1024) + " KiB: " + verdict(cache_peak <= budget));
    print(name + "peak memory of the process", std::to_string(static_cast<long>(memory_mib("VmHWM:"))) + " MiB");
    std::error_code ignored;
    std::filesystem::remove_all(dir / "Full_Extraction", ignored);
    std::filesystem::remove(image, ignored);
    return 0;
}

// A line of the image's text as a table cell shows it: its first characters, nothing that would
// end the cell or the row.
std::string quoted_start(std::string line) {
    constexpr std::size_t shown = 24;
    if (line.size() > shown) {
        line.resize(shown);
        line += "...";
    }
    for (char& c : line) {
        c = c == '|' || c == '\t' || static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F ? '?' : c;
    }
    return '"' + line + '"';
}

// The window's own load of an image far larger than the memory it may use, as a user opens it:
// extraction beside the image, the strings tab on screen. expected: the rows the image should give.
// hold_seconds: the window stays up that long after the figures, for a look at it.
int image(Vesmar& w, const char* path, long expected, int hold_seconds) {
    const std::uint64_t size = std::filesystem::file_size(path);
    const std::string name = "window, " +
                             (size >= std::uint64_t{1} << 30 ? std::to_string(size >> 30) + " GiB"
                                                              : std::to_string(size >> 20) + " MiB") +
                             " sparse image: ";
    w.tabview->setCurrentIndex(2);
    box_closer closer;
    stall_meter meter;
    run_for(300);  // the window's first paint is not the scan's
    meter.reset();
    w.load_image(QString::fromLocal8Bit(path));
    constexpr double patience_seconds = 1800;
    const double seconds = wait_until([&] { return scan_finished(w); }, patience_seconds);
    const bool finished = scan_finished(w);
    const qint64 worst = meter.worst_ms();
    const qint64 worst_at = meter.worst_at_ms();
    const qint64 worst_running = meter.worst_running_ms();
    const qint64 worst_waiting = meter.worst_waiting_ms();
    const long long_stalls = meter.long_gaps();
    run_for(300);  // the completion box closed, the text painted
    const long shown = w.list_img->model()->rowCount() + w.list_audio->model()->rowCount();
    const text_store& text = w.textbox->store();
    std::string first_lines;
    for (std::uint64_t line = 0, quoted = 0; line < text.line_count() && quoted < 3; ++line) {
        if (const std::string each = text.line(line); !each.empty()) {
            first_lines += (quoted++ == 0 ? "" : ", ") + quoted_start(each);
        }
    }
    print(name + "scan through the window until its completion",
          finished ? std::to_string(seconds).substr(0, 5) + " s" : "not finished after " + std::to_string(static_cast<long>(seconds)) + " s",
          "completes: " + verdict(finished));
    print(name + "worst event-loop stall",
          std::to_string(worst) + " ms, " + std::to_string(static_cast<double>(worst_at) / 1000.0).substr(0, 5) + " s into the scan; the UI thread ran " +
              std::to_string(worst_running) + " ms of it and waited for a core " + std::to_string(worst_waiting) + " ms",
          "<= 100 ms: " + verdict(worst <= 100));
    print(name + "stalls over 100 ms", std::to_string(long_stalls), "0: " + verdict(long_stalls == 0));
    print(name + "rows shown", std::to_string(shown) + " of " + std::to_string(expected),
          "all of them: " + verdict(shown == expected));
    print(name + "text shown in the strings tab",
          text.size() > 0 ? "yes, " + std::to_string(text.size()) + " bytes in " + std::to_string(text.line_count()) +
                                " lines; the first: " + first_lines
                          : "no",
          "yes: " + verdict(text.size() > 0 && w.tabview->currentWidget() == w.tab_text && w.textbox->isVisible()));
    print(name + "peak memory of the process", std::to_string(static_cast<long>(memory_mib("VmHWM:"))) + " MiB");
    if (hold_seconds > 0) {
        std::cerr << "holding the window for " << hold_seconds << " s" << std::endl;
        run_for(hold_seconds * 1000);
    }
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(path).parent_path() / "Full_Extraction", ignored);
    return finished ? 0 : 1;
}

// The finds of a high-entropy image: 97 of every hundred chance magic bytes, kept raw.
vesmar::resource_record entropy_find(long i) {
    const vesmar::signature& sig = vesmar::signatures[static_cast<std::size_t>(i) % vesmar::signatures.size()];
    const std::string tag(sig.tag);
    const bool sound = sig.kind == vesmar::media_kind::sound;
    const bool chance = i % 100 >= 3;
    const auto offset = static_cast<std::uint64_t>(i) * 111 + static_cast<std::uint64_t>(i % 97);
    vesmar::resource_record r{static_cast<std::uint64_t>(i), sound ? "audio" : "image", tag, offset,
                              static_cast<std::uint64_t>(50000 - i % 4096),
                              "/home/user/images/Full_Extraction/raw_" + std::to_string(offset) + "." + tag,
                              std::string(chance ? vesmar::status_raw : vesmar::status_valid),
                              "/home/user/images/image.bin", std::uint64_t{1} << 29};
    r.chance = chance;
    return r;
}

int filter(Vesmar& w, long n) {
    std::deque<vesmar::resource_record> records;
    std::vector<find_key> keys;
    for (long i = 0; i < n; ++i) {
        records.push_back(entropy_find(i));
        keys.push_back(key_of(records.back()));
    }
    struct choice {
        const char* what;
        find_filter filter;
    };
    const std::vector<choice> choices{
        {"show all", {}},
        {"only pictures that decoded", {.show = find_filter::showing::whole}},
        {"hide chance finds", {.show = find_filter::showing::no_chance}},
        {"type PNG", {.ext = "png"}},
        {"offset holds 4821", {.offset_text = "4821"}},
        {"offset holds 0x1f4", {.offset_text = "0x1f4"}},
        {"sorted by offset", {.sort = find_filter::order::offset}},
        {"sorted by size", {.sort = find_filter::order::size}},
        {"sorted by type, chance finds hidden", {.show = find_filter::showing::no_chance, .sort = find_filter::order::type}},
    };
    const std::string name = "filter " + std::to_string(n) + " finds: ";
    double worst = 0;
    for (const choice& c : choices) {
        double best = 1e9;  // the best of three runs, as the machine is shared
        std::size_t kept = 0;
        for (int run = 0; run < 3; ++run) {
            QElapsedTimer timer;
            timer.start();
            kept = filtered_rows(c.filter, keys).size();
            best = std::min(best, static_cast<double>(timer.nsecsElapsed()) / 1e6);
        }
        worst = std::max(worst, best);
        print(name + c.what + " (" + std::to_string(kept) + " shown)", std::to_string(best).substr(0, 6) + " ms",
              "<= 100 ms: " + verdict(best <= 100));
    }
    print(name + "slowest choice", std::to_string(worst).substr(0, 6) + " ms", "<= 100 ms: " + verdict(worst <= 100));

    // The same through the window: every find in its lists, then each of the bar's lists changed.
    for (vesmar::resource_record& r : records) {
        w.add_item_to_list(std::move(r));
    }
    records.clear();
    QApplication::processEvents();
    w.list_img->scrollToBottom();
    QApplication::processEvents();
    double window_worst = 0;
    for (QComboBox* combo : {w.combo_show, w.combo_type, w.combo_sort}) {
        for (int index = 1; index < combo->count(); ++index) {
            QElapsedTimer timer;
            timer.start();
            combo->setCurrentIndex(index);
            w.list_img->viewport()->repaint();
            window_worst = std::max(window_worst, static_cast<double>(timer.nsecsElapsed()) / 1e6);
        }
        combo->setCurrentIndex(0);
    }
    print(name + "the window's lists laid out again by a filter bar choice, at worst",
          std::to_string(window_worst).substr(0, 6) + " ms", "<= 100 ms: " + verdict(window_worst <= 100));
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::cerr << "usage: ui_bench rows N | ui_bench text FILE [search-targets] | ui_bench giant IMAGE | "
                     "ui_bench scan N DIR | ui_bench image IMAGE EXPECTED-ROWS [HOLD-SECONDS] | ui_bench filter N\n";
        return 2;
    }
    QApplication app(argc, argv);
    // Never the user's own settings: this program loads images, which the window remembers.
    const QTemporaryDir settings;
    keep_settings_in(settings.path());
    apply_dark_appearance(app);
    Vesmar w;
    w.show();
    const std::string mode = argv[1];
    int status = 0;
    if (mode == "rows") {
        status = rows(w, std::stol(argv[2]));
    } else if (mode == "scan" && argc > 3) {
        status = scan(w, std::stol(argv[2]), argv[3]);
    } else if (mode == "image" && argc > 3) {
        status = image(w, argv[2], std::stol(argv[3]), argc > 4 ? std::stoi(argv[4]) : 0);
    } else if (mode == "filter") {
        status = filter(w, std::stol(argv[2]));
    } else if (mode == "giant") {
        status = giant(w, argv[2]);
    } else {
        status = text(w, argv[2], argc > 3 && std::string(argv[3]) == "search-targets");
    }
    if (!w.isVisible()) {
        std::cerr << "ui_bench: the window was closed before the measurements ended\n";
        return 1;
    }
    return status;
}
