// The window's scans: each runs on a thread of its own and hands its finds, text and progress
// back to the window a few calls at a time.
#include <algorithm>
#include <iostream>
#include <thread>
#include <utility>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>

#include "appearance.h"
#include "dialogs.h"
#include "image_file.h"
#include "qt_picture_codec.h"
#include "row_model.h"
#include "safe_write.h"
#include "scan.h"
#include "stream_sandbox.h"
#include "strings_panel.h"
#include "text_block.h"
#include "text_view.h"
#include "theme.h"
#include "vesmar.h"
#include "vesmar_parts.h"
#include "views.h"
#include "window_settings.h"

using namespace window_parts;

namespace {

// The longest the scan's calls hold the UI thread in one turn of the event loop.
constexpr qint64 posted_turn_ms = 8;

// The status line of a failed scan; a long file name is cut in its middle, so that the line never
// widens the window.
QString failed_scan_text(const QFontMetrics& metrics, const QString& image) {
    constexpr int longest_name_px = 260;
    const QString name = metrics.elidedText(QFileInfo(image).fileName(), Qt::ElideMiddle, longest_name_px);
    return QStringLiteral("הסריקה של ") + name + QStringLiteral(" נכשלה");
}

// What may help after a scan failed, by what failed: only the finds' files can be done without or
// put elsewhere, and only a folder's fault is mended by another folder.
scan_remedies remedies_for(const std::exception& failure) {
    if (dynamic_cast<const vesmar::extraction_folder_error*>(&failure) != nullptr ||
        dynamic_cast<const vesmar::write_error*>(&failure) != nullptr) {
        return {.without_extracting = true, .another_folder = true};
    }
    if (dynamic_cast<const vesmar::codec_unavailable*>(&failure) != nullptr) {
        return {.without_extracting = true};
    }
    return {};
}

// The line that starts an image's section of the strings tab; it comes from no image, so the
// offsets beside the lines under it start again from that image's own.
std::string section_heading(const QString& image) {
    return "═══ " + QFileInfo(image).fileName().toStdString() + " ═══\n";
}

}  // namespace

void Vesmar::start_scan(const QString& path, const vesmar::scan_options& options) {
    lbl_status->setText(QStringLiteral("סורק הכל... (כולל קבצים לא קריאים)"));
    set_text_colour(lbl_status, theme::orange);
    vesmar::scan_options ruled = options;
    ruled.harvest_rule = strings_tab->text_rule();
    const scan_choices chosen = remembered_scan_choices();
    ruled.ends = chosen.fixed_ends ? vesmar::end_rules::fixed : vesmar::end_rules::structural;
    ruled.skip_chance = chosen.skip_chance;
    ruled.open_stream = open_stream;
    ruled.read_views = vesmar::view_reader_for_scans();
    if (const auto framed = framed_pixels_.find(path); framed != framed_pixels_.end()) {
        ruled.framed = framed->second;
        ruled.make_framed = vesmar::framed_content;
    }
    const std::uint64_t image_id = next_image_id_++;
    loaded_image& image = images_.emplace_back();
    image.id = image_id;
    image.path = path;
    const auto cancelled = images_.back().cancelled;
    show_running();
    const std::uint64_t size = static_cast<std::uint64_t>(std::max<qint64>(0, QFileInfo(path).size()));
    for (QAbstractItemView* list : {list_img, list_audio}) {
        rows_of(list)->add_image(image_id, path, size);
    }
    // The worker gets its own copy of the path now, so a later load never races with it.
    std::thread([this, path, ruled, image_id, cancelled] {
        scan_file_thread(path, ruled, image_id, cancelled);
    }).detach();
}

void Vesmar::harvest_again(vesmar::text_rule rule) {
    const std::vector<std::uint64_t> shown = images_at(bin_path);
    if (shown.empty()) {
        return;  // nothing loaded, or its results were closed: the rule waits for the next scan
    }
    std::thread([this, path = bin_path, rule, image_id = shown.back()] {
        yield_to_the_window();
        harvest_text_alone(path, rule, image_id);
    }).detach();
}

Vesmar::loaded_image* Vesmar::loaded(std::uint64_t image_id) {
    for (loaded_image& image : images_) {
        if (image.id == image_id) {
            return &image;
        }
    }
    return nullptr;
}

std::vector<std::uint64_t> Vesmar::images_at(const QString& path) const {
    const QString file = QFileInfo(path).canonicalFilePath();
    std::vector<std::uint64_t> ids;
    for (const loaded_image& image : images_) {
        if (!file.isEmpty() && QFileInfo(image.path).canonicalFilePath() == file) {
            ids.push_back(image.id);
        }
    }
    return ids;
}

void Vesmar::post(std::function<void()> call) {
    bool wake = false;
    {
        const std::lock_guard lock(posted_mutex_);
        posted_.push_back(std::move(call));
        wake = !std::exchange(run_waiting_, true);
    }
    if (wake) {
        QMetaObject::invokeMethod(this, &Vesmar::run_posted_calls, Qt::QueuedConnection);
    }
}

void Vesmar::run_posted_calls() {
    {
        const std::lock_guard lock(posted_mutex_);
        run_waiting_ = false;
    }
    // A scan posts far faster than anyone reads, and the scan's threads keep every core busy, so
    // the UI thread may lose the processor many times within one event. Bounding each turn by
    // the clock, not by a count, keeps input and painting within a few frames however slow it runs.
    QElapsedTimer turn;
    turn.start();
    do {
        std::function<void()> call;
        bool wake = false;
        {
            const std::lock_guard lock(posted_mutex_);
            if (posted_.empty()) {
                return;
            }
            call = std::move(posted_.front());
            posted_.pop_front();
            // The calls behind this one have their turn waiting already, so they still run while
            // this one waits in an event loop of its own, as a completion box does.
            wake = !posted_.empty() && !std::exchange(run_waiting_, true);
        }
        if (wake) {
            QMetaObject::invokeMethod(this, &Vesmar::run_posted_calls, Qt::QueuedConnection);
        }
        call();
    } while (turn.elapsed() < posted_turn_ms);
}

void Vesmar::scan_file_thread(QString path, vesmar::scan_options options, std::uint64_t image_id,
                              std::shared_ptr<std::atomic<bool>> cancelled) {
    yield_to_the_window();  // the scan's own threads inherit it
    // Thrown out of the scan's own calls to end it where it is: the scan cleans up as after any
    // failure, and every find posted so far has its file.
    struct scan_cancelled {};
    const auto stop_if_cancelled = [cancelled] {
        if (cancelled && *cancelled) {
            throw scan_cancelled{};
        }
    };
    vesmar::scan_events events;
    events.progress = [this, image_id, stop_if_cancelled](double fraction) {
        stop_if_cancelled();
        post([this, fraction, image_id] { set_progress(fraction, image_id); });
    };
    events.record = [this, image_id, stop_if_cancelled](vesmar::resource_record res) {
        post([this, res = std::move(res), image_id]() mutable { add_item_to_list(std::move(res), image_id); });
        stop_if_cancelled();
    };
    events.spilled_text = [this, image_id](vesmar::spilled_text harvested) {
        send_text(std::move(harvested), image_id);
    };
    events.finished = [this, path, image_id](std::uint64_t count) {
        post([this, count, path, image_id] { finish_scan(count, path, image_id); });
    };
    std::string reason;
    scan_remedies remedies;
    try {
        vesmar::run_scan(local_path(path), codec, events, options);
        return;
    } catch (const scan_cancelled&) {
        post([this, image_id] { end_cancelled_scan(image_id); });
        return;
    } catch (const std::exception& failure) {
        reason = failure.what();
        remedies = remedies_for(failure);
    } catch (...) {
        reason = "unknown failure";
    }
    if (closing_) {
        return;  // the window is gone; the failure is the closing's own doing
    }
    std::cout << reason << '\n' << std::flush;
    // Only the finds' files failed: the image itself still reads, and its text is worth having.
    remedies.text_shown =
        !options.harvest || (remedies.without_extracting && harvest_text_alone(path, options.harvest_rule, image_id));
    post([this, path, reason = QString::fromStdString(reason), remedies, image_id] {
        fail_scan(path, reason, remedies, image_id);
    });
}

void Vesmar::send_text(vesmar::spilled_text harvested, std::uint64_t image_id) {
    // Indexed here, on the worker, so the window only links the text in.
    auto block = make_text_block(std::move(harvested.text), std::move(harvested.line_offsets));
    post([this, block = std::move(block), image_id]() mutable { insert_text(std::move(block), image_id); });
}

bool Vesmar::harvest_text_alone(const QString& path, vesmar::text_rule rule, std::uint64_t image_id) {
    vesmar::scan_events events;
    events.spilled_text = [this, image_id](vesmar::spilled_text harvested) {
        send_text(std::move(harvested), image_id);
    };
    vesmar::scan_options text_only;
    text_only.extract = false;
    text_only.harvest_rule = rule;
    try {
        vesmar::run_scan(local_path(path), codec, events, text_only);
        return true;
    } catch (const std::exception& failure) {
        if (!closing_) {
            std::cout << failure.what() << '\n' << std::flush;
        }
        return false;
    }
}

void Vesmar::set_progress(double fraction, std::uint64_t image_id) {
    progress_bar->setValue(static_cast<int>(fraction * progress_resolution));
    const loaded_image* image = loaded(image_id);
    if (image == nullptr || !image->running) {
        return;
    }
    constexpr int longest_name_px = 200;
    const QString name =
        lbl_status->fontMetrics().elidedText(QFileInfo(image->path).fileName(), Qt::ElideMiddle, longest_name_px);
    lbl_status->setText(QStringLiteral("סורק ") + name + QStringLiteral(": ") + QString::number(image->finds) +
                        QStringLiteral(" ממצאים, ") + QString::number(static_cast<int>(fraction * 100)) + "%");
    set_text_colour(lbl_status, theme::orange);
}

void Vesmar::cancel_scans() {
    for (const loaded_image& image : images_) {
        if (image.running) {
            *image.cancelled = true;
        }
    }
}

void Vesmar::end_cancelled_scan(std::uint64_t image_id) {
    for (QAbstractItemView* list : {list_img, list_audio}) {
        rows_of(list)->show_arrived();
        rows_of(list)->set_image_state(image_id, image_state::cancelled);
    }
    loaded_image* image = loaded(image_id);
    if (image == nullptr) {
        return;
    }
    image->running = false;
    show_running();
    lbl_status->setText(QStringLiteral("הסריקה של ") + QFileInfo(image->path).fileName() + QStringLiteral(" בוטלה: ") +
                        QString::number(image->finds) + QStringLiteral(" ממצאים נשארו"));
    set_text_colour(lbl_status, theme::orange);
}

void Vesmar::show_running() {
    const bool running = std::any_of(images_.begin(), images_.end(), [](const loaded_image& i) { return i.running; });
    btn_cancel->setVisible(running);
    cancel_shortcut_->setEnabled(running);
}

void Vesmar::finish_scan(std::uint64_t count, const QString& image, std::uint64_t image_id) {
    // The completion follows the scan's last row: rows still waiting for their frame come first.
    for (QAbstractItemView* list : {list_img, list_audio}) {
        rows_of(list)->show_arrived();
        rows_of(list)->set_image_state(image_id, image_state::done);
    }
    std::uint64_t listed = count;
    if (loaded_image* done = loaded(image_id)) {
        done->finds = count;
        done->running = false;
        show_running();
        listed = 0;
        for (const loaded_image& each : images_) {
            listed += each.finds;
        }
    }
    // The status counts the finds of every image listed, not only the last one's.
    lbl_status->setText(QStringLiteral("סיום: ") + QString::number(listed) + QStringLiteral(" משאבים + טקסט"));
    set_text_colour(lbl_status, theme::green);
    progress_bar->setValue(progress_resolution);
    if (closed_) {
        return;
    }
    show_completion_box(this,
                        QStringLiteral("נמצאו ") + QString::number(count) +
                            QStringLiteral(" קבצים.\nהטקסט חולץ ללשונית הטקסטים."),
                        image);
}

void Vesmar::fail_scan(const QString& image, const QString& reason, scan_remedies remedies, std::uint64_t image_id) {
    for (QAbstractItemView* list : {list_img, list_audio}) {
        rows_of(list)->show_arrived();
        rows_of(list)->set_image_state(image_id, image_state::failed);
    }
    if (loaded_image* failed = loaded(image_id)) {
        failed->running = false;
        show_running();
    }
    lbl_status->setText(failed_scan_text(lbl_status->fontMetrics(), image));
    set_text_colour(lbl_status, theme::error);
    if (closed_) {
        return;
    }
    vesmar::scan_options again;
    again.harvest = !remedies.text_shown;
    switch (show_scan_failure_box(this, image, reason, remedies)) {
        case scan_remedy::none:
            return;
        case scan_remedy::without_extracting:
            again.extract = false;
            break;
        case scan_remedy::another_folder: {
            const QString folder = ask_extraction_folder(this, folder_of(image));
            if (folder.isEmpty()) {
                return;
            }
            again.extract_dir = local_path(folder);
            break;
        }
    }
    start_scan(image, again);
}

void Vesmar::stop_scans() {
    closing_ = true;
    vesmar::stop_writing_files();
}

void Vesmar::insert_text(std::shared_ptr<const text_block> text, std::uint64_t image_id) {
    loaded_image* image = loaded(image_id);
    if (image == nullptr) {
        if (image_id == 0) {
            textbox->insert_block(std::move(text));
        }
        return;  // its results were closed while it was scanned
    }
    auto heading = make_text_block(section_heading(image->path));
    const QString name = QFileInfo(image->path).fileName();
    for (const auto& block : {text, heading}) {
        textbox->name_section(block.get(), name);
        image->text.push_back(block);
        textbox->insert_block(block);
    }
}

void Vesmar::add_item_to_list(vesmar::resource_record res, std::uint64_t image_id) {
    if (image_id != 0 && loaded(image_id) == nullptr) {
        return;  // its results were closed while it was scanned
    }
    if (loaded_image* image = loaded(image_id)) {
        ++image->finds;
    }
    QAbstractItemView* target_list = res.type == "audio" ? list_audio : list_img;
    rows_of(target_list)->append(std::move(res), image_id);
}
