// Two units behind a switch box on one open port, as a user meets it in the
// window: the box puts the other unit behind the port (at once, or after
// the short break of contacts that open before they close), and both units
// send lines every second, so no silence tells the change. Each unit's
// record is the witness of what reached it.
#include "BmsGui.h"
#include "ConfigPage.h"
#include "ConfigParam.h"
#include "EmulatedUnit.h"
#include "LogWriter.h"
#include "ParamFinder.h"
#include "ParamReplyWait.h"
#include "PortRelay.h"
#include "ScriptedDialogs.h"
#include "ScriptedPrompter.h"
#include "UserEdits.h"
#include "TwoUnitsOnACable.h"
#include "WindowLink.h"
#include "Y5ProtocolHandler.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace windowlink;

namespace {

constexpr int kTimeoutMs = 40000;
// The file's lines: a switch with no break within its first 40 lines is
// followed by a question who answers before the file ends.
constexpr int kFileLines = 60 + Y5ProtocolHandler::ConfirmedRun::kWritesPerQuestion;

quint32 serialOf(EmulatedUnit& u)
{
    return u.cu().serial().toUInt(nullptr, 16);
}

// The values of a parameter's writes that reached a unit.
QStringList writesOf(EmulatedUnit& u, const QString& id)
{
    QStringList values;
    for (const QString& s : u.cu().goodSentences()) {
        const QStringList f = s.split(',');
        if (f.value(0) == "CF2" && f.value(1) == id && f.value(2) != "?")
            values << f.value(2);
    }
    return values;
}

} // namespace

class TestSwitchBox : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void editsReachOnlyTheUnitNamed();
    void answerHeldInTheAdapterReleasesNoEdit();
    void loadTurnedAtRandomPoints_data();
    void loadTurnedAtRandomPoints();

private:
    EmulatedUnit& unit(int index) { return index == 0 ? first : second; }
    QString titleOf(EmulatedUnit& u) const
    {
        return titleLinkedTo(cable.portPath(), QString::number(serialOf(u)),
                             EmulatedUnit::versionOf(EmulatedUnit::Options()));
    }

    QTemporaryDir dir;
    EmulatedUnit first{unitOptions("0000A001")};
    EmulatedUnit second{unitOptions("0000B002")};
    PortRelay cable;
    ScriptedDialogs dialogs;
    testkit::ScriptedPrompter prompter;
    std::unique_ptr<BMS_GUI> window;
    ConfigPage* page = nullptr;
};

void TestSwitchBox::initTestCase()
{
    prepareApplication(dir.path());
    QSettings().setValue("WriteLog", true);
    QVERIFY(buildOnTwoUnits(dir.path(), first, second, cable, window, dialogs, prompter));
    page = window->configPage();
    QVERIFY(choosePort(*window, cable.portPath()));
    QTRY_COMPARE_WITH_TIMEOUT(window->windowTitle(), titleOf(first), kTimeoutMs);
    QVERIFY(testkit::clickRow(window->pageList(), 2));
}

void TestSwitchBox::cleanupTestCase()
{
    page = nullptr;
    window.reset();
    cable.stop();
}

// An edit typed while the title names one unit does not reach the unit the
// box put behind the port meanwhile: the window asks who answers first, the
// session ends, and the window says the value was not sent. With the named
// unit behind the port the value arrives after the same check.
void TestSwitchBox::editsReachOnlyTheUnitNamed()
{
    Y5ProtocolHandler* handler = window->protocolHandler();
    const QString cellsId = "0100";
    struct Round
    {
        int kept;  // typed with the named unit behind the port
        int stray; // typed with the other unit behind it
    };
    const Round rounds[] = {{50, 51}, {52, 53}};
    for (const Round& r : rounds) {
        const int behind = cable.pluggedInto();
        EmulatedUnit& named = unit(behind);
        EmulatedUnit& other = unit(1 - behind);
        QTRY_COMPARE_WITH_TIMEOUT(window->windowTitle(), titleOf(named), kTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(page->loadQuestion() && page->loadQuestion()->isVisible(), kTimeoutMs);
        QTest::mouseClick(page->loadQuestion()->button(QMessageBox::Yes), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(page->configurationLoaded && !page->parametersLoading, kTimeoutMs);
        QVERIFY(testkit::logIn(page, prompter, 2, &EmulatedUnit::password));
        ConfigParam* cells = testkit::findParam(page, 0x0100);
        QVERIFY(cells);
        auto* edit = qobject_cast<QLineEdit*>(cells->widget);
        QVERIFY(edit);

        // The window asks first, the same unit answers, and the value
        // follows.
        named.cu().clearReceived();
        QTRY_VERIFY_WITH_TIMEOUT(!handler->isIdentityFresh(), kTimeoutMs);
        QVERIFY(testkit::typeInto(edit, QString::number(r.kept)));
        QTRY_COMPARE_WITH_TIMEOUT(named.cu().param(0x0100), quint32(r.kept), kTimeoutMs);
        const QStringList heard = named.cu().goodSentences();
        const int write = heard.indexOf(QString::asprintf("CF2,0100,%04X", r.kept));
        QVERIFY2(heard.mid(0, write).contains("VR1,?"), qPrintable(heard.join(' ')));

        other.cu().clearReceived();
        const int warningsBefore = dialogs.warnings.size();
        QTRY_VERIFY_WITH_TIMEOUT(!handler->isIdentityFresh(), kTimeoutMs);
        cable.plugInto(1 - behind);
        QCOMPARE(window->windowTitle(), titleOf(named));
        QVERIFY(testkit::typeInto(edit, QString::number(r.stray)));

        QTRY_COMPARE_WITH_TIMEOUT(window->windowTitle(), titleOf(other), kTimeoutMs);
        const QString stray = QString::asprintf("%04X", r.stray);
        QVERIFY2(!writesOf(other, cellsId).contains(stray), qPrintable(writesOf(other, cellsId).join(' ')));
        QVERIFY2(!writesOf(named, cellsId).contains(stray), qPrintable(writesOf(named, cellsId).join(' ')));
        QVERIFY(other.cu().param(0x0100) != quint32(r.stray));
        // The line waits in memory until the new unit's file opens, with
        // the next line written.
        QTRY_VERIFY_WITH_TIMEOUT(
            fileText(QDir(dir.path()).filePath(LogWriter::fileName(serialOf(other), QDate::currentDate(), 0)))
                .contains("Another BMS answers on port"),
            kTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(dialogs.warnings.size() > warningsBefore, kTimeoutMs);
        QVERIFY2(dialogs.warnings.last().text.contains(cells->widget->accessibleName()), qPrintable(dialogs.warnings.last().text));
    }
}

// The unit's answer to a question asked before the box turned is still in
// the adapter (its latency timer) when the user types: it names the unit
// that was behind the port, and the value typed after the turn does not go
// out on its strength.
void TestSwitchBox::answerHeldInTheAdapterReleasesNoEdit()
{
    QTRY_COMPARE_WITH_TIMEOUT(window->windowTitle(), titleOf(first), kTimeoutMs);
    QVERIFY(loadedAtLevelTwo(page, prompter, kTimeoutMs));
    cable.setLatencyMs(1000);
    ConfigParam* cells = testkit::findParam(page, 0x0100);
    QVERIFY(cells);
    auto* edit = qobject_cast<QLineEdit*>(cells->widget);
    QVERIFY(edit);
    const int warningsBefore = dialogs.warnings.size();
    second.cu().clearReceived();
    // The window asks who answers every few seconds; the box turns as the
    // first unit takes the question.
    first.cu().clearReceived();
    QTRY_VERIFY_WITH_TIMEOUT(first.cu().goodSentences().contains("VR1,?"), kTimeoutMs);
    cable.plugInto(1);
    QVERIFY(testkit::typeInto(edit, "54"));

    const QString typed = "0036";
    QTRY_VERIFY_WITH_TIMEOUT(dialogs.warnings.size() > warningsBefore || writesOf(second, "0100").contains(typed),
                             kTimeoutMs);
    QVERIFY2(!writesOf(second, "0100").contains(typed), qPrintable(writesOf(second, "0100").join(' ')));
    QVERIFY2(dialogs.warnings.last().text.contains(cells->widget->accessibleName()), qPrintable(dialogs.warnings.last().text));
    // The window links to the unit behind the port now (the handshake
    // waits less than such an adapter holds the bytes).
    cable.setLatencyMs(0);
    QTRY_COMPARE_WITH_TIMEOUT(window->windowTitle(), titleOf(second), kTimeoutMs);
    QVERIFY(!writesOf(second, "0100").contains(typed));
    QVERIFY(second.cu().param(0x0100) != 54);
}

void TestSwitchBox::loadTurnedAtRandomPoints_data()
{
    // The point is drawn within a part of the file.
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<int>("breakMs"); // -1: a switch with no break
    QTest::newRow("early") << 1 << 20 << 20;
    QTest::newRow("middle") << 20 << 40 << 20;
    QTest::newRow("late") << kFileLines - 20 << kFileLines - 1 << 20;
    QTest::newRow("noBreak") << 1 << 40 << -1;
}

// "Load..." of a file into the unit the title names, the switch box turned
// to the other unit at a random point of it (the contacts break for 20 ms
// before they make): no line of the file reaches the other unit, the load
// stops and says so once, and the window goes on with the other unit.
void TestSwitchBox::loadTurnedAtRandomPoints()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(int, breakMs);
    QTRY_COMPARE_WITH_TIMEOUT(window->windowTitle(), titleOf(first), kTimeoutMs);
    QVERIFY(loadedAtLevelTwo(page, prompter, kTimeoutMs));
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
    QCOMPARE(lines, kFileLines);
    const QString file = QDir(dir.path()).filePath("unit.bcf");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text.toLatin1()) > 0);
    f.close();

    const int point = from + int(QRandomGenerator::global()->bounded(to - from));
    qInfo("the box turned once the first unit has taken %d of %d lines", point, lines);
    const auto writes = [](EmulatedUnit& u) {
        int n = 0;
        for (const QString& s : u.cu().goodSentences())
            n += s.startsWith("CF2,") && !s.endsWith(",?") ? 1 : 0;
        return n;
    };
    first.cu().clearReceived();
    second.cu().clearReceived();
    QTimer turn;
    connect(&turn, &QTimer::timeout, this, [&] {
        if (writes(first) < point)
            return;
        turn.stop();
        if (breakMs < 0)
            cable.plugInto(1);
        else
            cable.moveTo(1, breakMs);
    });
    turn.start(1);
    prompter.asked.clear();
    prompter.fileName = file;
    QVERIFY(testkit::press(page->loadButton));
    QTRY_VERIFY_WITH_TIMEOUT(!page->isFileLoadRunning(), kTimeoutMs);
    QVERIFY(!turn.isActive());
    // With no break, the other unit is told from the first only when next
    // asked: up to a round of values and one more before that.
    const int reached = writes(second);
    const int bound = breakMs < 0 ? Y5ProtocolHandler::ConfirmedRun::kWritesPerQuestion + 1 : 0;
    QVERIFY2(reached <= bound, qPrintable(QString::number(reached)));
    QCOMPARE(prompter.asked.size(), 1);
    const QString said = prompter.asked.first();
    QVERIFY2(said.startsWith("Loading the configuration file stopped at line"), qPrintable(said));
    if (breakMs < 0) {
        // The box names the other unit, and counts as the first unit's only
        // the echoes that came before it last said who it is; a turn right
        // after a value went out lost its echo, a silence the box tells.
        const QString otherSn = QString::number(serialOf(second));
        const bool silence = said.contains("Nothing of the file reached the BMS SN " + otherSn);
        QVERIFY2(said.contains("another BMS, SN " + otherSn)
                     && (silence ? reached == 0 : said.contains("may have reached the BMS SN " + otherSn)),
                 qPrintable(said));
        const QRegularExpressionMatch m =
            QRegularExpression(QString("The BMS SN %1 echoed (\\d+) ").arg(serialOf(first))).match(said);
        QVERIFY2(m.hasMatch() && m.captured(1).toInt() <= writes(first),
                 qPrintable(said + QString(" first %1 second %2").arg(writes(first)).arg(reached)));
    }
    QTRY_COMPARE_WITH_TIMEOUT(window->windowTitle(), titleOf(second), kTimeoutMs);
    QCOMPARE(writes(second), reached);
}

QTEST_MAIN(TestSwitchBox)
#include "tst_switch_box.moc"
