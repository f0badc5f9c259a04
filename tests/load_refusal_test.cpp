// Loading something that is not a file on a disk: a pipe may never end and a device may never
// answer, so the window refuses them at once instead of starting a scan that hangs.
#include <QLabel>
#include <QTest>

#include <sys/stat.h>

#include "appearance.h"
#include "fixtures.h"
#include "vesmar.h"
#include "window_support.h"

using window_support::dialog_script;

class load_refusal_test : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        apply_dark_appearance(*qApp);
        QCOMPARE(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
    }

    void a_pipe_or_a_device_is_refused_with_a_status_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("a pipe nobody writes") << QString::fromStdString((dir_ / "pipe").string());
        QTest::newRow("a device") << QStringLiteral("/dev/zero");
    }
    void a_pipe_or_a_device_is_refused_with_a_status() {
        QFETCH(QString, path);
        Vesmar w;
        w.bin_path = QStringLiteral("/earlier/image.bin");
        dialog_script script;
        script.choose(path);
        QTest::mouseClick(w.btn_load, Qt::LeftButton);
        QVERIFY(script.done());
        QCOMPARE(w.lbl_status->text(), QStringLiteral("לא נטען: זה צינור או התקן, לא קובץ"));
        QCOMPARE(w.lbl_status->palette().color(QPalette::WindowText), QColor("orange"));
        QCOMPARE(w.bin_path, QStringLiteral("/earlier/image.bin"));
        QTest::qWait(100);  // room for a completion that must not come
        QCOMPARE(w.lbl_status->text(), QStringLiteral("לא נטען: זה צינור או התקן, לא קובץ"));
        QVERIFY(!std::filesystem::exists(dir_ / "Full_Extraction"));
    }

private:
    fixtures::temp_dir dir_;
};

QTEST_MAIN(load_refusal_test)
#include "load_refusal_test.moc"
