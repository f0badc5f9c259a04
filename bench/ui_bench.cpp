// The window's share of the benchmark: how long the event loop stalls while rows arrive from a
// worker, and while a large text goes into the strings tab.
//   ui_bench rows N      N records posted from a worker thread, one queued call each, a third of
//                        the pictures decoded (with thumbnails of real PNG files), then the
//                        scroll bar dragged through them
//   ui_bench text FILE   the text in FILE inserted by one queued call
// Prints "what<TAB>figure<TAB>target" lines (the target may be empty).
#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QAbstractItemView>
#include <QTabWidget>
#include <QTimer>

#include "appearance.h"
#include "rows.h"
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

int text(Vesmar& w, const char* file) {
    std::ifstream in(file, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const double size_mib = static_cast<double>(content.size()) / (1024.0 * 1024.0);
    w.tabview->setCurrentIndex(2);
    stall_meter meter;
    double before = 0, after = 0;
    QTimer::singleShot(100, [&] {
        before = memory_mib("VmRSS:") - size_mib;  // the text itself is handed over, not copied
        meter.reset();
        QMetaObject::invokeMethod(&w, [&] { w.textbox->insert_at_start(std::move(content)); }, Qt::QueuedConnection);
        QTimer::singleShot(500, [&] {
            after = memory_mib("VmRSS:");
            QApplication::quit();
        });
    });
    QApplication::exec();
    const double per_byte = (after - before) / size_mib;
    std::cout << "text of " << static_cast<long>(size_mib) << " MiB, " << w.textbox->store().line_count()
              << " lines: window frozen for\t" << meter.worst_ms() << " ms\t<= 2000 ms: "
              << (meter.worst_ms() <= 2000 ? "met" : "NOT met") << "\n"
              << "text: memory per byte of text\t" << per_byte << " bytes\t<= about 10: " << (per_byte <= 10 ? "met" : "NOT met")
              << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::cerr << "usage: ui_bench rows N | ui_bench text FILE\n";
        return 2;
    }
    QApplication app(argc, argv);
    apply_dark_appearance(app);
    Vesmar w;
    w.show();
    const std::string mode = argv[1];
    return mode == "rows" ? rows(w, std::stol(argv[2])) : text(w, argv[2]);
}
