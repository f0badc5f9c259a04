// The replacement's save dialog: the patched copy, or a BPS or IPS patch that makes it.
#include <QFileDialog>
#include <QTest>

#include <filesystem>

#include "appearance.h"
#include "fixtures.h"
#include "patch_formats.h"
#include "save_replacement.h"
#include "slot_patch.h"
#include "vesmar.h"
#include "window_support.h"

namespace fs = std::filesystem;
using window_support::dialog_script;

namespace {

// Hands std::filesystem paths to the window and the dialog script, which take QString paths,
// through the path's narrow string.
QString qpath(const fs::path& p) { return QString::fromStdString(p.string()); }

// Picks a file type in the save dialog, then the path.
dialog_script::answer save_as(const QString& filter, const QString& path, QStringList& filters_seen) {
    // Captures the filter and path by value but filters_seen by reference, so the caller's list
    // must still exist when the save dialog opens; it gets the dialog's offered filters before one
    // is chosen.
    return [=, &filters_seen](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        // QVERIFY returns from this lambda on failure, so a dialog that is not a file dialog is
        // left unanswered.
        QVERIFY(dialog != nullptr);
        filters_seen = dialog->nameFilters();
        dialog->selectNameFilter(filter);
        // Invokes the filterSelected signal by name so that anything connected to it runs as after
        // a user's pick, before the file name is set.
        QMetaObject::invokeMethod(dialog, "filterSelected", Q_ARG(QString, filter));
        dialog->selectFile(path);
        static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
    };
}

}  // namespace

class patch_save_window_test : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { apply_dark_appearance(*qApp); }

    // Saves one replacement first as BPS, then as IPS; each patch, applied to the original image
    // bytes, must give what patch_slot makes directly.
    void a_saved_patch_turns_the_loaded_image_into_the_patched_copy() {
        fixtures::temp_dir dir;
        const auto image = fixtures::random_bytes(5000, 8);
        fixtures::write_file(dir / "image.bin", image);
        fixtures::write_file(dir / "new.dat", std::string("patched!"));
        Vesmar w;
        w.bin_path = qpath(dir / "image.bin");
        w.select_for_replace(
            window_support::record("image", "png", 1000, 300, vesmar::status_valid, "/nowhere", dir / "image.bin", image.size()));
        auto expected = image;
        // The expected copy has the 8 bytes of new.dat at 1000, then zeros through byte 1299, the
        // end of the 300-byte slot.
        vesmar::patch_slot(expected, 1000, 300, fixtures::bytes("patched!"));

        for (const QString& filter : {bps_patch_filter, ips_patch_filter}) {
            QStringList filters;
            const fs::path target = dir / (filter == bps_patch_filter ? "change" : "change-ips");
            dialog_script script;
            // The script answers three prompts in order: the file chooser picks new.dat, the save
            // dialog takes the type and path, and the message box that follows is dismissed.
            script.choose(qpath(dir / "new.dat")).then_file(save_as(filter, qpath(target), filters)).dismiss();
            QTest::mouseClick(w.btn_replace, Qt::LeftButton);
            QTRY_VERIFY(script.done());
            QCOMPARE(filters, (QStringList{patched_image_filter, QStringLiteral("BPS patch (*.bps)"),
                                           QStringLiteral("IPS patch (*.ips)")}));
            QCOMPARE(script.boxes.at(0).text, QStringLiteral("הקובץ נשמר!"));
            // The target was given without an extension, so the patch is read back from the name
            // with .bps or .ips added.
            const fs::path saved = target.string() + (filter == bps_patch_filter ? ".bps" : ".ips");
            const auto patch = fixtures::bytes(fixtures::read_file(saved));
            QCOMPARE(vesmar::apply_patch(patch, image), expected);
        }
        // Neither save may touch the loaded image file.
        QCOMPARE(fixtures::read_file(dir / "image.bin"), std::string(image.begin(), image.end()));
    }

    void ips_refuses_a_change_past_16_mib_and_points_to_bps() {
        fixtures::temp_dir dir;
        // 16 MiB is 16,777,216, one past the largest offset an IPS record's three-byte offset can
        // hold, so a slot starting there cannot be written as IPS.
        const std::uint64_t mib16 = 16ULL << 20;
        fixtures::write_file(dir / "image.bin", std::vector<std::uint8_t>(mib16 + 100, 0x55));
        fixtures::write_file(dir / "new.dat", std::string("x"));
        Vesmar w;
        w.bin_path = qpath(dir / "image.bin");
        w.select_for_replace(
            window_support::record("image", "png", mib16, 10, vesmar::status_valid, "/nowhere", dir / "image.bin", mib16 + 100));
        QStringList filters;
        dialog_script script;
        script.choose(qpath(dir / "new.dat")).then_file(save_as(ips_patch_filter, qpath(dir / "change.ips"), filters)).dismiss();
        QTest::mouseClick(w.btn_replace, Qt::LeftButton);
        QTRY_VERIFY(script.done());
        QCOMPARE(script.boxes.at(0).title, QStringLiteral("שגיאה"));
        QVERIFY2(script.boxes.at(0).text.contains(QStringLiteral("BPS")), qPrintable(script.boxes.at(0).text));
        // The refusal comes before any file is written.
        QVERIFY(!fs::exists(dir / "change.ips"));
    }
};

// QTEST_MAIN builds the application object these widgets need; the .moc include supplies the
// Q_OBJECT code for a class declared in this .cpp.
QTEST_MAIN(patch_save_window_test)
#include "patch_save_window_test.moc"
