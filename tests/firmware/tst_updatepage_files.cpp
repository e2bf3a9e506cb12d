// The Update page opening image files from its "Open firmware file" buttons,
// in the main window linked to the emulated unit (its kind and serial number
// decide what fits): the dialog's folder, the messages, and what the page
// keeps. One process per function.
#include "UpdatePageBench.h"
#include "TestImages.h"

#include "CanDeviceCatalog.h"
#include "Param.h"

#include <QApplication>
#include <QHelpEvent>
#include <QSettings>

using namespace TestImages;

namespace {
const QByteArray kFw = frame("\x01\x02\x03");

// The new-firmware group emptied: nothing of an earlier image is left.
bool nothingLoaded(UpdatePage* page)
{
    return page->controlUnitImage.isEmpty() && !page->startUpdateButton->isEnabled() && page->unitImage.file->text().isEmpty()
           && page->unitImage.version->text().isEmpty() && page->unitImage.target->text().isEmpty()
           && page->unitImage.releaseDate->isHidden();
}
} // namespace

class TestUpdatePageFiles : public QObject
{
    Q_OBJECT
private slots:
    void legacyUnit();
    void bms3Unit();
    void canImages();
    void longTextsKeepTheWindow();
};

// A "BMS2" unit takes whole legacy frames of its own kind; every refused
// file leaves nothing of the image before it.
void TestUpdatePageFiles::legacyUnit()
{
    UpdatePageBench b;
    QVERIFY(b.start());
    UpdatePage* page = b.page;
    const QString good = b.writeFile("unit.hex", legacyFile({"BMS2", "2.8.1", bigEndian32(77), "\x01\x02\x03"}));
    b.openUnitFile(good);
    QCOMPARE(b.messages, QStringList{});
    QCOMPARE(page->unitImage.file->text(), good);
    QCOMPARE(page->unitImage.version->text(), QString("2.8.1"));
    QCOMPARE(page->unitImage.target->text(), QString("77"));
    QVERIFY(page->unitImage.releaseDate->isHidden());
    QCOMPARE(page->controlUnitImage, kFw);
    QVERIFY(page->startUpdateButton->isEnabled());
    // The next dialog starts where this file was chosen.
    QCOMPARE(QSettings().value("WorkingDirectory").toString(), QFileInfo(good).absolutePath());

    Sha1Image sha1;
    sha1.records = versionRecord("3.0.1") + serialRecord(99);
    const struct
    {
        const char* name;
        QString path;
        const char* message;
    } refused[] = {
        {"cannot be opened", b.rig.dir.filePath("missing/none.hex"), "Could not open the file!"},
        {"SHA-1 image", b.writeFile("unit.bin", sha1.build()), "The firmware is for Control Unit Y5.5!"},
        {"another device kind", b.writeFile("bms1.hex", legacyFile({"BMS1", "2.8.1", "", "x"})),
         "The firmware is for different device!"},
        {"line break at the end", b.writeFile("crlf.hex", legacyFile({"BMS2", "2.8.1", "", "x"}) + "\r\n"),
         "Bad file format!"},
    };
    for (const auto& r : refused) {
        b.openUnitFile(good);
        QVERIFY2(page->startUpdateButton->isEnabled(), r.name);
        b.messages.clear();
        b.openUnitFile(r.path);
        QVERIFY2(b.messages == QStringList{r.message}, qPrintable(QString(r.name) + ": " + b.messages.join('|')));
        QVERIFY2(nothingLoaded(page), r.name);
    }
    QCOMPARE(b.startDirs.last(), QFileInfo(good).absolutePath());
}

// A "BMS3" unit takes SHA-1 images, with their release date; one locked to
// another unit's serial number is refused, and choosing no file changes
// nothing.
void TestUpdatePageFiles::bms3Unit()
{
    UpdatePageBench b;
    b.kind = "BMS3";
    QVERIFY(b.start());
    UpdatePage* page = b.page;
    Sha1Image img;
    img.records = versionRecord("3.0.1") + dateRecord(2025, 7, 4);
    b.openUnitFile(b.writeFile("unit.bin", img.build()));
    QCOMPARE(b.messages, QStringList{});
    QCOMPARE(page->unitImage.version->text(), QString("v3.0.1"));
    QCOMPARE(page->unitImage.releaseDate->text(), QString("2025.07.04"));
    QVERIFY(page->unitImage.releaseDate->isVisible());
    QVERIFY(page->unitImage.releaseDateCaption->isVisible());
    QCOMPARE(page->unitImage.target->text(), QString("Any"));
    QCOMPARE(page->controlUnitImage, img.build());
    QVERIFY(page->startUpdateButton->isEnabled());

    // No file chosen: nothing changes.
    b.openUnitFile(QString());
    QCOMPARE(page->controlUnitImage, img.build());
    QVERIFY(page->startUpdateButton->isEnabled());
    QCOMPARE(b.messages, QStringList{});

    // Locked to another unit than this one (123456).
    Sha1Image locked;
    locked.records = versionRecord("3.0.1") + serialRecord(99);
    b.openUnitFile(b.writeFile("locked.bin", locked.build()));
    QCOMPARE(b.messages, QStringList{"The firmware is for Control Unit Y5.5 with serial number 99 !"});
    QVERIFY(nothingLoaded(page));
}

// CAN device files: a record file is loaded whole; a file of neither kind
// keeps what was loaded; a header without records, or with refused lines,
// leaves nothing an update could start with; a long name is whole in its
// tip.
void TestUpdatePageFiles::canImages()
{
    UpdatePageBench b;
    b.loginLevel = 2;
    QVERIFY(b.start(true));
    UpdatePage* page = b.page;
    const QByteArray r1 = ":0400000001020304F2", eof = ":00000001FF";
    const QString good = b.writeFile("dev.hex", "$7$15\r\n" + r1 + "\r\n" + eof + "\r\n");
    QVERIFY(b.openCanFile(good));
    QCOMPARE(b.messages, QStringList{});
    QVERIFY(page->canDeviceUpdate()->imageLoaded());
    QCOMPARE(page->canDeviceUpdate()->image(), r1 + eof);
    QCOMPARE(page->canImageRows.target->text(), canDeviceDescription(7));
    QCOMPARE(page->canImageRows.version->text(), QString("2.1"));
    QCOMPARE(page->canImageRows.file->text(), good);
    QVERIFY(page->canImageRows.releaseDate->isHidden());

    // Neither a record file nor an image: the page keeps what it had.
    QVERIFY(b.openCanFile(b.writeFile("junk.bin", QByteArray(100, 'z'))));
    QCOMPARE(b.messages, QStringList{"Wrong file specified!"});
    QVERIFY(!page->canDeviceUpdate()->imageLoaded());
    QCOMPARE(page->canDeviceUpdate()->image(), r1 + eof);
    QCOMPARE(page->canImageRows.version->text(), QString("2.1"));

    // A header without records.
    b.messages.clear();
    QVERIFY(b.openCanFile(b.writeFile("empty.hex", "$7$15\r\n")));
    QCOMPARE(b.messages, QStringList{"The file holds no firmware!"});
    QVERIFY(!page->canDeviceUpdate()->imageLoaded());
    QVERIFY(page->canDeviceUpdate()->image().isEmpty());
    QVERIFY(!page->updateFirmwareButton->isEnabled());
    QVERIFY(page->canImageRows.target->text().isEmpty());

    // Two refused lines: two messages, not loaded, target and version emptied.
    QVERIFY(b.openCanFile(good));
    b.messages.clear();
    QVERIFY(b.openCanFile(b.writeFile("bad.hex", "$7$15\r\nshort\r\n" + r1 + "\r\nnone\r\n")));
    QVERIFY(!page->canDeviceUpdate()->imageLoaded());
    QCOMPARE(b.messages.size(), 2);
    QVERIFY(page->canImageRows.target->text().isEmpty());
    QVERIFY(page->canImageRows.version->text().isEmpty());

    // A long name is cut to the row's room, and whole in its tip.
    const QString longName = b.writeFile(QString(180, 'n') + ".hex", "$7$15\r\n" + r1 + "\r\n" + eof + "\r\n");
    QVERIFY(b.openCanFile(longName));
    QLabel* file = page->canImageRows.file;
    QTRY_COMPARE_WITH_TIMEOUT(file->text(), longName, b.kWaitMs);
    QVERIFY(file->width() < file->fontMetrics().horizontalAdvance(longName));
    const QPoint at = file->rect().center();
    QHelpEvent help(QEvent::ToolTip, at, file->mapToGlobal(at));
    QApplication::sendEvent(file, &help);
    QCOMPARE(file->toolTip(), longName);
}

// A unit with a long version text, and an image with a long name and
// version: the page asks no more width than before, and each cut text is
// whole in its tip.
void TestUpdatePageFiles::longTextsKeepTheWindow()
{
    UpdatePageBench b;
    QVERIFY(b.start());
    UpdatePage* page = b.page;
    const int pageWidth = page->minimumSizeHint().width();
    const int windowWidth = b.rig.window->minimumSizeHint().width();
    const int pageWish = page->sizeHint().width();
    const int windowWish = b.rig.window->sizeHint().width();
    const QString longVersion = "2.8.1_" + QString(240, 'x');
    const QString path = b.writeFile(QString(180, 'n') + ".hex", legacyFile({"BMS2", longVersion.toLatin1(), "", "x"}));
    b.openUnitFile(path);
    QCOMPARE(b.messages, QStringList{});
    QCOMPARE(page->unitImage.file->text(), path);

    const QString unitVersion = "2.1.4.2_" + QString(240, 'v');
    b.version = unitVersion;
    QVERIFY(b.relink());
    QLabel* firmwareVersion = qobject_cast<QLabel*>(page->deviceInfoParams.at(0)->widget);
    QVERIFY(firmwareVersion);
    QTRY_COMPARE_WITH_TIMEOUT(firmwareVersion->text(), unitVersion, b.kWaitMs);
    QCOMPARE(page->minimumSizeHint().width(), pageWidth);
    QCOMPARE(b.rig.window->minimumSizeHint().width(), windowWidth);
    QCOMPARE(page->sizeHint().width(), pageWish);
    QCOMPARE(b.rig.window->sizeHint().width(), windowWish);

    const struct
    {
        QLabel* label;
        QString text;
    } tips[] = {{page->unitImage.file, path}, {page->unitImage.version, longVersion}, {firmwareVersion, unitVersion}};
    for (const auto& t : tips) {
        QVERIFY2(t.label->width() < t.label->fontMetrics().horizontalAdvance(t.text), qPrintable(t.text));
        const QPoint at = t.label->rect().center();
        QHelpEvent help(QEvent::ToolTip, at, t.label->mapToGlobal(at));
        QApplication::sendEvent(t.label, &help);
        QCOMPARE(t.label->toolTip(), t.text);
    }
}

QTEST_MAIN(TestUpdatePageFiles)
#include "tst_updatepage_files.moc"
