// "Load..." of a file cut by the cable, as a user meets it in the window: the
// counts in its box are those of the units' own records. The cable moves to
// the other unit after a break (nothing of the file reaches it, and the
// first unit's echoes are all counted), or with no break (the values since
// the first unit last said who it is are counted as either unit's); two
// breaks that give the same unit back are ridden out alike, and the load
// ends with every value in the unit.
#include "BmsGui.h"
#include "ConfigPage.h"
#include "ConfigParam.h"
#include "EmulatedUnit.h"
#include "PortRelay.h"
#include "ScriptedDialogs.h"
#include "ScriptedPrompter.h"
#include "TwoUnitsOnACable.h"
#include "UserEdits.h"
#include "WindowLink.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace windowlink;

namespace {

constexpr int kTimeoutMs = 40000;
// Long enough for a question who answers after the move.
constexpr int kFileLines = 140;

quint32 serialOf(EmulatedUnit& u)
{
    return u.cu().serial().toUInt(nullptr, 16);
}

// The parameter writes a unit received (queries left out).
int writes(EmulatedUnit& u)
{
    int n = 0;
    for (const QString& s : u.cu().goodSentences())
        n += s.startsWith("CF2,") && !s.endsWith(",?") ? 1 : 0;
    return n;
}

int number(const QString& text, const QString& pattern)
{
    const QRegularExpressionMatch m = QRegularExpression(pattern).match(text);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

} // namespace

class TestLoadCutCounts : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void moveAfterABreak();
    void moveWithNoBreak();
    void twoBreaksOfTheSameUnit();

private:
    EmulatedUnit& unit(int index) { return index == 0 ? first : second; }
    // The file of the first unit's own values, written for the load.
    QString writeFile();
    // "Load..." pressed with the file; the boxes it showed.
    QStringList load(const QString& file);

    QTemporaryDir dir;
    EmulatedUnit first{unitOptions("0000A001")};
    EmulatedUnit second{unitOptions("0000B002")};
    PortRelay cable;
    ScriptedDialogs dialogs;
    testkit::ScriptedPrompter prompter;
    std::unique_ptr<BMS_GUI> window;
    ConfigPage* page = nullptr;
};

void TestLoadCutCounts::initTestCase()
{
    prepareApplication(dir.path());
    QVERIFY(buildOnTwoUnits(dir.path(), first, second, cable, window, dialogs, prompter));
    page = window->configPage();
    QVERIFY(choosePort(*window, cable.portPath()));
    QVERIFY(testkit::clickRow(window->pageList(), 2));
    QVERIFY(loadedAtLevelTwo(page, prompter, kTimeoutMs));
}

void TestLoadCutCounts::cleanupTestCase()
{
    page = nullptr;
    window.reset();
    cable.stop();
}

QString TestLoadCutCounts::writeFile()
{
    QString text = "BMSCFG\r\n" + first.cu().versionReply() + "\r\n";
    int lines = 0;
    const QMap<quint16, quint32> held = first.cu().params();
    for (auto it = held.cbegin(); it != held.cend() && lines < kFileLines; ++it) {
        const ConfigParamSlot* slot = page->paramSlot(it.key());
        if (!slot || !slot->valid || it.key() >= 0x1000)
            continue;
        const int digits = 2 << ((it.key() >> 8) & 3);
        text += QString("CF2,%1,%2\r\n").arg(it.key(), 4, 16, QChar('0')).arg(it.value(), digits, 16, QChar('0')).toUpper();
        ++lines;
    }
    const QString file = QDir(dir.path()).filePath("unit.bcf");
    QFile f(file);
    if (lines != kFileLines || !f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text.toLatin1()) <= 0)
        return QString();
    return file;
}

QStringList TestLoadCutCounts::load(const QString& file)
{
    first.cu().clearReceived();
    second.cu().clearReceived();
    prompter.asked.clear();
    prompter.fileName = file;
    if (!testkit::press(page->loadButton))
        return {QStringLiteral("(Load... could not be pressed)")};
    // The click starts the load; the unit's answers take it to its end.
    if (!QTest::qWaitFor([this] { return !page->isFileLoadRunning(); }, kTimeoutMs))
        return {QStringLiteral("(the load did not end)")};
    return prompter.asked;
}

// The cable leaves the first unit as its 40th value passes and reaches the
// other 200 ms later: every echo came before the break, so the box counts
// them all as the first unit's, and nothing reached the other.
void TestLoadCutCounts::moveAfterABreak()
{
    const QString file = writeFile();
    QVERIFY(!file.isEmpty());
    cable.leaveAfter("CF2,", 40, 1, 200);
    const QStringList said = load(file);
    QCOMPARE(said.size(), 1);
    const QString box = said.first();
    QVERIFY2(box.contains(QString("another BMS, SN %1, answers now").arg(serialOf(second))), qPrintable(box));
    QVERIFY2(box.contains(QString("Nothing of the file reached the BMS SN %1").arg(serialOf(second))),
             qPrintable(box));
    const int echoed = number(box, QString("The BMS SN %1 echoed (\\d+) of").arg(serialOf(first)));
    // The line on its way at the break reached the first unit; its echo did not.
    QVERIFY2(echoed >= 0 && writes(first) - echoed <= 1, qPrintable(box + QString(" [%1]").arg(writes(first))));
    QCOMPARE(writes(second), 0);
    QTRY_VERIFY_WITH_TIMEOUT(window->windowTitle().contains(QString::number(serialOf(second))), kTimeoutMs);
}

// The cable moves with no break at a point of the load drawn by chance: right
// after a value went out (its echo is lost: a silence that the box tells as
// such) or between an echo and the next value (the other unit echoes what
// it gets: the box counts as the first unit's the echoes before it last said
// who it is, and the values after that as reaching either unit). Either way
// the counts are those of both records.
void TestLoadCutCounts::moveWithNoBreak()
{
    QVERIFY(loadedAtLevelTwo(page, prompter, kTimeoutMs));
    const QString file = writeFile();
    QVERIFY(!file.isEmpty());
    EmulatedUnit& from = unit(cable.pluggedInto());
    EmulatedUnit& to = unit(1 - cable.pluggedInto());
    const int point = 20 + int(QRandomGenerator::global()->bounded(40));
    QTimer turn;
    connect(&turn, &QTimer::timeout, this, [&] {
        if (writes(from) < point)
            return;
        turn.stop();
        cable.plugInto(1 - cable.pluggedInto());
    });
    turn.start(1);
    const QStringList said = load(file);
    QCOMPARE(said.size(), 1);
    const QString box = said.first();
    const QString counts = box + QString(" [%1, %2]").arg(writes(from)).arg(writes(to));
    const int echoed = number(box, QString("The BMS SN %1 echoed (\\d+) of").arg(serialOf(from)));
    QVERIFY2(echoed >= 0, qPrintable(counts));
    if (box.contains(QString("Nothing of the file reached the BMS SN %1").arg(serialOf(to)))) {
        QCOMPARE(writes(to), 0);
        QVERIFY2(writes(from) - echoed == 0 || writes(from) - echoed == 1, qPrintable(counts));
        return;
    }
    const int after = number(box, QString("The (\\d+) values sent after that may have reached the BMS SN %1")
                                      .arg(serialOf(to)));
    QVERIFY2(after >= 0, qPrintable(counts));
    QVERIFY2(echoed <= writes(from), qPrintable(counts));
    QVERIFY2(writes(from) + writes(to) == echoed + after, qPrintable(counts));
}

// Two breaks of a second each, the same unit back after each: the load
// goes on and ends with no box, every value of the file in the unit.
void TestLoadCutCounts::twoBreaksOfTheSameUnit()
{
    QVERIFY(loadedAtLevelTwo(page, prompter, kTimeoutMs));
    EmulatedUnit& linked = unit(cable.pluggedInto());
    const int at = cable.pluggedInto();
    const QString file = writeFile();
    QVERIFY(!file.isEmpty());
    cable.leaveAfter("CF2,", 30, at, 1000);
    // The second break once the first has passed.
    QTimer again;
    bool armed = false;
    connect(&again, &QTimer::timeout, this, [&] {
        if (armed || writes(linked) < 60)
            return;
        armed = true;
        cable.leaveAfter("CF2,", 20, at, 1000);
    });
    again.start(5);
    const QStringList said = load(file);
    QVERIFY2(said.isEmpty(), qPrintable(said.join('|')));
    QVERIFY(armed);
    QTRY_VERIFY_WITH_TIMEOUT(!page->isFileLoadRunning(), kTimeoutMs);
    QCOMPARE(unit(1 - at).cu().goodSentences().filter(QRegularExpression("^CF2,.*,[0-9A-F]+$")), QStringList{});
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("CF2,"))
            QVERIFY2(linked.cu().param(quint16(line.mid(4, 4).toUInt(nullptr, 16)))
                         == line.mid(9).trimmed().toUInt(nullptr, 16),
                     line.constData());
}

QTEST_MAIN(TestLoadCutCounts)
#include "tst_load_cut_counts.moc"
