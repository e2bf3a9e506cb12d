// "Load..." of a configuration file, pressed in the main window linked to the
// control-unit emulator through the real serial transport: damaged files are
// refused before anything reaches the unit and the message names the line
// and the reason; a failure names its line and the unit's answer; a long
// load stops between two values; the unit in its bootloader leaves the
// page's unit actions disabled.
#include "ConfigUnitRig.h"

#include "ConfigFile.h"
#include "ConfigParam.h"
#include "HeldBox.h"

#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTimer>

#include <algorithm>

namespace {

const QByteArray kHeader = "BMSCFG\r\nVR1,BMS2,0000BEEF,2.1.4.2\r\n";
constexpr quint16 kUnknownId = 0x09FF;

// Sentences of the record that change the unit: every "CF2" that is not a
// query, and the file's other sentences, resets, modes and defaults.
QStringList unitWrites(const ConfigUnitRig& rig)
{
    QStringList writes;
    for (const QString& s : rig.sim.goodSentences()) {
        const bool paramWrite = s.startsWith("CF2,") && !s.endsWith(",?");
        if (paramWrite || s.startsWith("SC1") || s.startsWith("PW2") || s.startsWith("RS1") || s.startsWith("CM1")
            || s.startsWith("FD1"))
            writes << s;
    }
    return writes;
}

QStringList paramWrites(const ConfigUnitRig& rig)
{
    return unitWrites(rig).filter(QRegularExpression("^CF2,"));
}

QPushButton* progressButton(ConfigPage* page, const QString& text)
{
    QDialog* progress = page->fileLoadProgress();
    if (!progress)
        return nullptr;
    for (QPushButton* b : progress->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

} // namespace

class TestConfigFileLoadLink : public QObject
{
    Q_OBJECT
private slots:
    void damagedFilesAreRefusedBeforeAnythingIsSent();
    void aWholeWordLoadsIntoAByteId();
    void theRulesMendWhatTheFileLeftInconsistent();
    void aLineTheUnitRefusesIsNamedWithItsAnswer();
    void refusedPasswordsAreSaid();
    void aLongLoadStopsBetweenTwoValues();
    void aPulledCableIsSaidOnceWithTheEchoes();
    void noVersionQueryBetweenTheLines();
    void bootModeLeavesTheUnitActionsDisabled();
    void theLevelIsLearnedAgainAfterTheReset();
    void savedCalibrationIsOfTheUnitRead();
    void loadCutByThePortTakesTheModeBack();
    void cutAtAPasswordOrTheLeaveIsSaidOnce_data();
    void cutAtAPasswordOrTheLeaveIsSaidOnce();

private:
    // The window linked to the battery pack unit at this login level, its
    // configuration read.
    bool openLoaded(ConfigUnitRig& rig, int level = 2);
    // "Load..." with this file; the whole load runs inside the click.
    void load(ConfigUnitRig& rig, const QByteArray& file);
    // After a load that reset the unit: it is back, and the page read it again.
    bool settleAfterReset(ConfigUnitRig& rig);
    QStringList ruleBoxes;
};

bool TestConfigFileLoadLink::openLoaded(ConfigUnitRig& rig, int level)
{
    if (!rig.startEmulator())
        return false;
    rig.presentUnit("0000BEEF", level, batteryPackValues());
    if (!rig.openWindow())
        return false;
    // The rules' warnings (a box the page runs itself) are recorded.
    rig.page->setModalBoxRunner([this](QMessageBox* box) {
        testkit::holdLikeABox();
        ruleBoxes << box->text();
        box->setResult(QMessageBox::Ok);
    });
    rig.window->pageList()->setCurrentRow(2);
    if (!rig.loadConfiguration())
        return false;
    QElapsedTimer t;
    t.start();
    while (!rig.page->loadButton->isEnabled() && t.elapsed() < ConfigUnitRig::kLinkTimeoutMs)
        QTest::qWait(10);
    return rig.page->loadButton->isEnabled();
}

void TestConfigFileLoadLink::load(ConfigUnitRig& rig, const QByteArray& file)
{
    const QString name = rig.dir.filePath("unit.bcf");
    QFile f(name);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(file), qint64(file.size()));
    f.close();
    rig.prompter.fileName = name;
    rig.prompter.asked.clear();
    ruleBoxes.clear();
    rig.sim.clearReceived();
    QVERIFY(rig.page->loadButton->isEnabled());
    QTest::mouseClick(rig.page->loadButton, Qt::LeftButton);
    // The click starts the load; the unit's answers take it to its end.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.page->isFileLoadRunning(), ConfigUnitRig::kLinkTimeoutMs);
}

bool TestConfigFileLoadLink::settleAfterReset(ConfigUnitRig& rig)
{
    if (!rig.sim.waitForSentence("RS1,", 10000))
        return false;
    // The unit restarts within the link's patience and logged out: the page
    // keeps its values and offers the login again once the unit has said
    // where it stands.
    QElapsedTimer t;
    t.start();
    auto backLoggedOut = [&rig] {
        return rig.sim.mode() == ControlUnitSim::Mode::Firmware && rig.linked() && rig.page->loginButton->isEnabled()
               && rig.page->accessLevel == 0;
    };
    while (!backLoggedOut() && t.elapsed() < ConfigUnitRig::kLinkTimeoutMs)
        QTest::qWait(10);
    if (!backLoggedOut())
        return false;
    rig.prompter.password = EmulatedUnit::password(2);
    QTest::mouseClick(rig.page->loginButton, Qt::LeftButton);
    // The login is a job: the next file pressed while it runs is refused.
    auto loginDone = [&rig] { return !rig.page->jobRunner() || !rig.page->jobRunner()->isRunning(); };
    while (!(rig.page->loadButton->isEnabled() && loginDone()) && t.elapsed() < ConfigUnitRig::kLinkTimeoutMs)
        QTest::qWait(10);
    if (rig.page->accessLevel == 2 && rig.page->loadButton->isEnabled() && loginDone())
        return true;
    qWarning("settleAfterReset: level %d, \"Load...\" %s, login job %s; the unit last received: %s",
             int(rig.page->accessLevel), rig.page->loadButton->isEnabled() ? "enabled" : "disabled",
             loginDone() ? "ended" : "still running", qPrintable(testkit::lastReceived(rig.sim)));
    return false;
}

void TestConfigFileLoadLink::damagedFilesAreRefusedBeforeAnythingIsSent()
{
    ConfigUnitRig rig;
    QVERIFY(openLoaded(rig));
    QVERIFY(!rig.page->paramSlot(kUnknownId));
    QVERIFY(rig.page->paramSlot(0x000F) && rig.page->paramSlot(0x0C02) && rig.page->paramSlot(0x0D00));

    struct Row
    {
        const char* name;
        QByteArray file;
        QStringList says;                 // parts of the one message shown
        QMap<quint16, quint32> written;   // empty: nothing may reach the unit
    };
    const QByteArray nul(1, '\0');
    const Row rows[] = {
        {"not a configuration file", QByteArray(), {"Bad configuration file format!"}, {}},
        {"another hardware kind", "BMSCFG\r\nVR1,BMS1,0000BEEF,2.1.4.2\r\nCF2,000F,0B\r\n",
         {"Bad configuration file format!"}, {}},
        {"no values", kHeader + "\r\n", {"holds nothing this control unit takes"}, {}},
        // Mangled on its way: the fourth character is not a comma.
        {"mangled line", kHeader + "CF2,000F,0B\r\nCF2 0C02 03\r\n",
         {"Nothing was sent", "line 4: CF2 0C02 03: not a sentence: its fourth character is not a comma"}, {}},
        {"stray sentence", kHeader + "CF2,000F,0B\r\nFD1,\r\n",
         {"line 4: FD1,: FD1 is not a sentence a configuration file carries"}, {}},
        {"value beyond a word", kHeader + "CF2,000F,0B\r\nCF2,0C02,0000000FF\r\n",
         {"line 4: CF2,0C02,0000000FF: the value has 9 digits; a value has at most 8"}, {}},
        {"value beyond its id", kHeader + "CF2,000F,0B\r\nCF2,0C02,00000103\r\n",
         {"line 4: CF2,0C02,00000103: the value does not fit the 2 digits of id 0C02"}, {}},
        {"file cut in a value", kHeader + "CF2,000F,0B\r\nCF2,0D00,00",
         {"line 4: CF2,0D00,00: the value has 2 digits; id 0D00 takes 4"}, {}},
        {"NUL byte", kHeader + "CF2,000F,05" + nul + " 78\r\n", {"line 3: CF2,000F,05\\x00 78: holds a NUL byte"}, {}},
        {"id given twice", kHeader + "CF2,000F,0B\r\nCF2,0C02,03\r\nCF2,000F,0C\r\n",
         {"line 5: CF2,000F,0C: id 000F is given again (first on line 3)"}, {}},
        {"state of charge above 100", kHeader + "CF2,000F,0B\r\nSC1,65\r\n",
         {"line 4: SC1,65: the state of charge 101 % is above 100 %"}, {}},
        {"password with a comma", kHeader + "PW2,ab,cd\r\nPW2,abcd\r\n",
         {"line 3: PW2,ab,cd: the password holds a comma"}, {}},
        {"line too long", kHeader + "CF2,000F," + QByteArray(1100, '0') + "\r\nCF2,0C02,03\r\n",
         {"line 3: CF2,000F,000", "longer than 1023 characters"}, {}},
        // Written in Latin-1, shown as written.
        {"a byte above 0x7F", kHeader + "CF2,000F,0\xE9\r\n", {"line 3: CF2,000F,0\u00E9: "}, {}},
        // Refused by its size before it is read.
        {"too large", kHeader + QByteArray(1100 * 1024, '#') + "\r\nCF2,000F,0B\r\n",
         {"Bad configuration file format!", "is 1126450 bytes long; a configuration file is at most 1048576 bytes"},
         {}},
        {"only an id the program does not know", kHeader + "CF2,09FF,0001\r\n",
         {"this program does not know", "09FF,0001", "nothing was sent"}, {}},
        // Sound files: written line by line; what cannot be sent is told.
        {"an id the program does not know beside good ones", kHeader + "CF2,000F,0B\r\nCF2,09FF,0001\r\nCF2,0007,81\r\n",
         {"skipped because this program does not know them:\n\n09FF,0001\n"}, {{0x000F, 0x0B}, {0x0007, 0x81}}},
        {"comments and blank lines", kHeader + "\r\n# by hand\r\nCF2,0D00,0016\r\n\r\n", {}, {{0x0D00, 0x16}}},
    };
    for (const Row& row : rows) {
        load(rig, row.file);
        if (QTest::currentTestFailed())
            return;
        const QString messages = rig.prompter.asked.join("\n----\n");
        if (row.says.isEmpty())
            QVERIFY2(rig.prompter.asked.isEmpty(), qPrintable(QString("%1: %2").arg(row.name, messages)));
        else
            QVERIFY2(rig.prompter.asked.size() == 1, qPrintable(QString("%1: %2").arg(row.name, messages)));
        for (const QString& part : row.says)
            QVERIFY2(messages.contains(part), qPrintable(QString("%1: no \"%2\" in: %3").arg(row.name, part, messages)));
        if (row.written.isEmpty()) {
            QVERIFY2(unitWrites(rig).isEmpty(), qPrintable(QString("%1: %2").arg(row.name, unitWrites(rig).join(" "))));
            continue;
        }
        QVERIFY2(paramWrites(rig).filter("CF2,09FF").isEmpty(), row.name);
        QVERIFY2(ruleBoxes.isEmpty(), qPrintable(ruleBoxes.join("|")));
        for (auto it = row.written.cbegin(); it != row.written.cend(); ++it)
            QVERIFY2(rig.sim.param(it.key()) == it.value(), qPrintable(QString("%1: %2").arg(row.name).arg(it.key(), 0, 16)));
        QVERIFY2(settleAfterReset(rig), row.name);
    }
}

// A file that holds a check box's whole word on a byte id (as other tools
// write it): the unit is sent the byte, its echo confirms it, and the load
// goes on to the end.
void TestConfigFileLoadLink::aWholeWordLoadsIntoAByteId()
{
    ConfigUnitRig rig;
    QVERIFY(openLoaded(rig));
    QVERIFY(rig.page->paramSlot(0x1007));
    load(rig, kHeader + "CF2,000F,0B\r\nCF2,1007,FFFFFFFF\r\nCF2,0D00,00000016\r\n");
    QVERIFY2(rig.prompter.asked.isEmpty(), qPrintable(rig.prompter.asked.join('|')));
    QVERIFY(rig.sim.waitForSentence("RS1,", 10000));
    // The file's lines once each, before what the rules write: each first
    // echo confirmed its line.
    QCOMPARE(paramWrites(rig).mid(0, 3), (QStringList{"CF2,000F,0B", "CF2,1007,FF", "CF2,0D00,0016"}));
    QCOMPARE(paramWrites(rig).filter(QRegularExpression("^CF2,(000F|1007|0D00),")).size(), 3);
    QCOMPARE(rig.sim.rejectedParamWrites(), 0);
    QCOMPARE(rig.sim.param(0x1007), 0xFFu);
    QCOMPARE(rig.sim.param(0x0D00), 0x16u);
    // The page shows what the file meant: the box checked.
    const ConfigParamSlot* slot = rig.page->paramSlot(0x1007);
    QCOMPARE(slot->value, 0xFFu);
    auto* box = qobject_cast<QCheckBox*>(slot->params.value(0) ? slot->params.value(0)->widget : nullptr);
    QVERIFY(box);
    QVERIFY(box->isChecked());
}

// A file that turns the extended CAN identifiers off but keeps a device
// identifier base above 11 bits: after its lines the rules cut the base to
// 11 bits and write it, before the reset.
void TestConfigFileLoadLink::theRulesMendWhatTheFileLeftInconsistent()
{
    ConfigUnitRig rig;
    QVERIFY(openLoaded(rig));
    const quint32 flags = rig.sim.param(0x1600) & ~(1u << 11);
    const QByteArray flagLine = "CF2,1600," + QByteArray::number(flags, 16).toUpper().rightJustified(8, '0');
    load(rig, kHeader + flagLine + "\r\nCF2,0D03,1234\r\n");
    QVERIFY2(rig.prompter.asked.isEmpty(), qPrintable(rig.prompter.asked.join('|')));
    QVERIFY(rig.sim.waitForSentence("RS1,", 10000));
    const QStringList writes = paramWrites(rig);
    QCOMPARE(writes.mid(0, 2), (QStringList{QString::fromLatin1(flagLine), "CF2,0D03,1234"}));
    QCOMPARE(writes.mid(2).filter("CF2,0D03,"), QStringList{"CF2,0D03,0234"});
    QCOMPARE(rig.sim.param(0x0D03), 0x234u);
    QVERIFY(settleAfterReset(rig));
}

void TestConfigFileLoadLink::aLineTheUnitRefusesIsNamedWithItsAnswer()
{
    ConfigUnitRig rig;
    QVERIFY(openLoaded(rig));
    // The unit answers every attempt at once, with the value it keeps: the
    // program's own wait, so the five attempts cost what they cost a user.
    ParamReplyWait::setReplyTimeoutMs(ParamReplyWait::kReplyTimeoutMs);
    auto restore = qScopeGuard([] { ParamReplyWait::setReplyTimeoutMs(ConfigUnitRig::kReplyWaitMs); });
    // This unit keeps its CAN speed whatever it is sent, and answers with
    // the value it keeps.
    rig.sim.setParamWritesRefused({0x0C02});
    load(rig, kHeader + "CF2,000F,0B\r\nCF2,0C02,07\r\nCF2,0D00,0016\r\n");
    QCOMPARE(rig.prompter.asked.size(), 1);
    const QString message = rig.prompter.asked.first();
    QVERIFY2(message.startsWith("Configuration loading failed. Could not receive confirmation for command CF2,0C02,07"),
             qPrintable(message));
    QVERIFY2(message.contains("Line 4 of the file: the control unit answered CF2,0C02,02 and kept that value."),
             qPrintable(message));
    QVERIFY2(message.contains("1 of the file's 3 values were written to the control unit"), qPrintable(message));
    QCOMPARE(paramWrites(rig), (QStringList{"CF2,000F,0B", "CF2,0C02,07", "CF2,0C02,07", "CF2,0C02,07",
                                            "CF2,0C02,07", "CF2,0C02,07"}));
    QCOMPARE(rig.received("RS1"), QStringList{});
}

// The unit, at level 2, refuses the file's new passwords: the load says so
// and still writes the file's values.
void TestConfigFileLoadLink::refusedPasswordsAreSaid()
{
    ConfigUnitRig rig;
    QVERIFY(openLoaded(rig));
    rig.sim.setPasswordChangesRefused(true);
    load(rig, kHeader + "CF2,000F,0B\r\nPW2,abcd1234\r\nPW2,efgh5678\r\n");
    QVERIFY2(rig.prompter.asked.filter("did not accept the configuration file's password").size() == 1,
             qPrintable(rig.prompter.asked.join('|')));
    QCOMPARE(rig.sim.param(0x000F), 0x0Bu);
    QCOMPARE(rig.sim.password(2), EmulatedUnit::password(2));
}

void TestConfigFileLoadLink::aLongLoadStopsBetweenTwoValues()
{
    ConfigUnitRig rig;
    QVERIFY(openLoaded(rig));
    // The unit answers slowly: the user hides the progress, tries to close
    // the window (refused, the progress comes back) and presses "Stop".
    // (Slower than the program waits: a value is sent again before its echo
    // comes; the values written count once each.)
    rig.sim.setReplyDelay(200);
    auto valuesWritten = [&rig] {
        QStringList writes = paramWrites(rig);
        writes.removeDuplicates();
        return writes;
    };
    bool hidden = false;
    bool closeTried = false;
    bool stopped = false;
    QTimer user;
    connect(&user, &QTimer::timeout, this, [&] {
        const int writes = valuesWritten().size();
        if (!rig.page->fileLoadProgress())
            return;
        if (!hidden && writes >= 1) {
            QTest::mouseClick(progressButton(rig.page, "Hide"), Qt::LeftButton);
            hidden = !rig.page->fileLoadProgress()->isVisible();
        } else if (hidden && !closeTried) {
            closeTried = true;
            rig.window->close(); // refused, with a word: the progress comes back
        }
        if (closeTried && !stopped && writes >= 2 && rig.page->fileLoadProgress()
            && rig.page->fileLoadProgress()->isVisible()) {
            stopped = true;
            QTest::mouseClick(progressButton(rig.page, "Stop"), Qt::LeftButton);
        }
    });
    user.start(5);
    load(rig, kHeader + "CF2,000F,0B\r\nCF2,0007,81\r\nCF2,0C02,03\r\nCF2,0D00,0016\r\nCF2,0013,01\r\nCF2,0100,0010\r\n");
    user.stop();
    QVERIFY(hidden);
    QVERIFY(stopped);
    QVERIFY(rig.window->isVisible());
    QCOMPARE(rig.dialogs.informations.size(), 1);
    QCOMPARE(valuesWritten(), (QStringList{"CF2,000F,0B", "CF2,0007,81"}));
    QCOMPARE(rig.prompter.asked.size(), 1);
    const QString message = rig.prompter.asked.first();
    QVERIFY2(message.startsWith("Loading was stopped before line 5 of the file."), qPrintable(message));
    QVERIFY2(message.contains("2 of the file's 6 values were written to the control unit; the rest were not sent."),
             qPrintable(message));
    QCOMPARE(rig.sim.param(0x000F), 0x0Bu);
    QCOMPARE(rig.sim.param(0x0C02), 2u);
    QVERIFY(rig.received("RS1").isEmpty());
    QVERIFY(!rig.page->fileLoadProgress());
    QVERIFY(!rig.page->isFileLoadRunning());
    QVERIFY(rig.page->loadButton->isEnabled());
}

// The cable pulled as the unit takes a value: one box says that the load
// stopped there because the link was lost, and how many values the unit
// echoed; no box of the window calls a line of the file a user's edit that
// did not reach the unit.
void TestConfigFileLoadLink::aPulledCableIsSaidOnceWithTheEchoes()
{
    ConfigUnitRig rig;
    QVERIFY(openLoaded(rig));
    QByteArray file = kHeader;
    int values = 0;
    const QMap<quint16, quint32> held = rig.sim.params();
    for (auto it = held.cbegin(); it != held.cend() && values < 30; ++it) {
        const ConfigParamSlot* slot = rig.page->paramSlot(it.key());
        if (!slot || !slot->valid || it.key() >= 0x1000)
            continue;
        const int digits = 2 << ((it.key() >> 8) & 3);
        file += QString("CF2,%1,%2\r\n").arg(it.key(), 4, 16, QChar('0')).arg(it.value(), digits, 16, QChar('0'))
                    .toUpper()
                    .toLatin1();
        ++values;
    }
    constexpr int kTaken = 12; // the last of them unechoed
    rig.sim.vanishAfter("CF2", kTaken);
    load(rig, file);
    QCOMPARE(rig.prompter.asked.size(), 1);
    const QString message = rig.prompter.asked.first();
    QVERIFY2(message.startsWith(QString("Loading the configuration file stopped at line %1: the link to the BMS was "
                                        "lost")
                                    .arg(kTaken + 2)),
             qPrintable(message));
    QVERIFY2(message.contains(QString("The control unit echoed %1 of the file's %2 values").arg(kTaken - 1).arg(values)),
             qPrintable(message));
    QCOMPARE(paramWrites(rig).size(), kTaken);
    // (The window gathers what was not sent for a fifth of a second: the
    // load waited longer for its echo.)
    QCOMPARE(rig.dialogs.warnings.size(), 0);
    QVERIFY(!rig.page->isFileLoadRunning());
}

// A load's lines, each confirmed by its echo, are not asked about one by
// one: between its first and last line the unit is asked who it is only by
// the link's own identity check (every 5 s, its phase the link's), before a
// line sent again because its echo did not come in time (on a busy
// machine), and beside the lines once in so many.
void TestConfigFileLoadLink::noVersionQueryBetweenTheLines()
{
    ConfigUnitRig rig;
    QVERIFY(openLoaded(rig));
    // Each echo comes late (within the program's patience): the lines take
    // seconds.
    rig.sim.setReplyDelay(900);
    load(rig, kHeader + "CF2,000F,0B\r\nCF2,0007,81\r\nCF2,0013,01\r\nCF2,0100,0010\r\n");
    QCOMPARE(rig.sim.param(0x0100), 0x10u);
    const QList<ControlUnitSim::Received> heard = rig.sim.received();
    const auto isWrite = [](const ControlUnitSim::Received& r) {
        return r.good && r.sentence.startsWith("CF2,0") && !r.sentence.endsWith(",?");
    };
    const auto first = std::find_if(heard.begin(), heard.end(), isWrite);
    const auto last = std::find_if(heard.rbegin(), heard.rend(), isWrite);
    QVERIFY(first != heard.end());
    const qint64 spanMs = last->ms - first->ms;
    const int queries = int(std::count_if(first, last.base(), [](const ControlUnitSim::Received& r) {
        return r.good && r.sentence == "VR1,?";
    }));
    QStringList writes;
    for (auto it = first; it != last.base(); ++it)
        if (isWrite(*it))
            writes << it->sentence;
    const int again = writes.size() - int(QSet<QString>(writes.begin(), writes.end()).size());
    const int allowed = int(spanMs / Y5ProtocolHandler::kIdentityPeriodMs) + 1 + again
                        + writes.size() / Y5ProtocolHandler::ConfirmedRun::kWritesPerQuestion;
    QVERIFY2(queries <= allowed, qPrintable(QString("%1 queries in %2 ms, %3 lines sent again")
                                                .arg(queries)
                                                .arg(spanMs)
                                                .arg(again)));
}

void TestConfigFileLoadLink::bootModeLeavesTheUnitActionsDisabled()
{
    ConfigUnitRig rig;
    QVERIFY(openLoaded(rig));
    ConfigPage* page = rig.page;
    QPushButton* const actions[] = {page->saveButton,  page->loadButton,        page->defaultsButton,
                                    page->resetButton, page->setPasswordButton, page->logoutButton};
    for (QPushButton* b : actions)
        QVERIFY2(b->isEnabled(), qPrintable(b->text()));

    // The unit comes back in its bootloader, the page's last login still
    // at level 2.
    QVERIFY(rig.unplug());
    rig.sim.setMode(ControlUnitSim::Mode::Bootloader);
    QVERIFY(rig.sim.reappear());
    QTRY_VERIFY_WITH_TIMEOUT(rig.linked() && rig.window->protocolHandler()->isBootMode(), ConfigUnitRig::kLinkTimeoutMs);
    QCOMPARE(page->accessLevel, 2);
    QVERIFY(!page->loadQuestion() || !page->loadQuestion()->isVisible());
    for (QPushButton* b : actions)
        QVERIFY2(!b->isEnabled(), qPrintable(b->text()));
    QVERIFY(!page->loginButton->isEnabled());
    // A click reaches nothing.
    rig.sim.clearReceived();
    rig.prompter.asked.clear();
    QTest::mouseClick(page->loadButton, Qt::LeftButton);
    QTest::mouseClick(page->resetButton, Qt::LeftButton);
    QVERIFY(rig.prompter.asked.isEmpty());
    QVERIFY(unitWrites(rig).isEmpty());
    // Opening the page again offers no load of a bootloader's nothing.
    rig.window->pageList()->setCurrentRow(0);
    rig.window->pageList()->setCurrentRow(2);
    QCoreApplication::processEvents();
    QVERIFY(!page->loadQuestion() || !page->loadQuestion()->isVisible());
    QVERIFY(!page->configurationLoaded);
    QVERIFY(!page->loginButton->isEnabled());
    QVERIFY(!page->saveButton->isEnabled());
    QVERIFY(rig.received("CF2").isEmpty());

    // Back in its firmware the unit is read again before anything opens.
    QVERIFY(rig.unplug());
    rig.sim.setMode(ControlUnitSim::Mode::Firmware);
    QVERIFY(rig.sim.reappear());
    QVERIFY(rig.waitLoadQuestion());
    for (QPushButton* b : actions)
        QVERIFY2(!b->isEnabled(), qPrintable(b->text()));
    rig.answerLoadQuestion(QMessageBox::Yes);
    QVERIFY(rig.waitLoaded());
    QTRY_VERIFY_WITH_TIMEOUT(page->loadButton->isEnabled(), ConfigUnitRig::kLinkTimeoutMs);
}

// The load ends with a reset: the unit restarts logged out, and the page
// shows no level (nothing to edit, no password to set) until the unit has
// answered; then the level-1 login is offered again.
void TestConfigFileLoadLink::theLevelIsLearnedAgainAfterTheReset()
{
    ConfigUnitRig rig;
    QVERIFY(openLoaded(rig));
    ConfigPage* page = rig.page;
    QCOMPARE(page->setPasswordButton->text(), QString("Set level 2 password"));
    QWidget* editor = page->paramSlot(0x0D00)->params.first()->widget;
    QVERIFY(editor->isEnabled());
    rig.sim.setBootloaderWaitMs(300); // the unit's restart after the reset, without its wait for an update
    load(rig, kHeader + "CF2,0D00,0016\r\n");
    QVERIFY(rig.prompter.asked.isEmpty());
    QVERIFY(rig.sim.waitForSentence("RS1,", 10000));
    // Straight after the reset: no level.
    QVERIFY(!page->logoutButton->isEnabled());
    QVERIFY(!page->setPasswordButton->isEnabled());
    QCOMPARE(page->logoutButton->text(), QString("Logout..."));
    QCOMPARE(page->setPasswordButton->text(), QString("Set password..."));
    QVERIFY(!editor->isEnabled());
    // The unit is back, logged out: the level-1 login.
    QTRY_VERIFY_WITH_TIMEOUT(page->loginButton->isEnabled(), ConfigUnitRig::kLinkTimeoutMs);
    // (The unit's features may come after its level: its two levels then show.)
    QTRY_COMPARE_WITH_TIMEOUT(page->loginButton->text(), QString("Login to access level 1"), 20000);
    QCOMPARE(page->accessLevel, 0);
    QVERIFY(!editor->isEnabled());
    QVERIFY(!page->loadButton->isEnabled());
    QCOMPARE(rig.sim.param(0x0D00), 0x16u);
}

// "Save..." with the calibration: the link ends while the calibration
// question is open. The file holds the calibration read with the rest of
// the configuration, not only what the unit answering after the question
// would have left of it.
void TestConfigFileLoadLink::savedCalibrationIsOfTheUnitRead()
{
    ConfigUnitRig rig;
    QVERIFY(openLoaded(rig));
    QStringList calibration;
    for (int id : {0x1002, 0x1007, 0x1008, 0x1009, 0x1100, 0x1103, 0x1105})
        if (const ConfigParamSlot* slot = rig.page->paramSlot(id); slot && slot->valid)
            calibration << ConfigFile::paramLine(id, rig.sim.param(quint16(id)));
    QVERIFY(calibration.size() >= 2);
    const QString name = rig.dir.filePath("saved.bcf");
    rig.prompter.fileName = name;
    rig.prompter.answers = {QMessageBox::Yes, QMessageBox::No, QMessageBox::No};
    bool unplugged = false;
    rig.prompter.whileOpen = [&](const QString& text) {
        if (text.contains("calibration") && !unplugged)
            unplugged = rig.unplug();
        else
            testkit::holdLikeABox();
    };
    auto noHook = qScopeGuard([&rig] { rig.prompter.whileOpen = nullptr; });
    QTest::mouseClick(rig.page->saveButton, Qt::LeftButton);
    QVERIFY(unplugged);
    QFile f(name);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromLatin1(f.readAll()).split("\r\n", Qt::SkipEmptyParts);
    QVERIFY(lines.size() > 2 + calibration.size());
    QCOMPARE(lines.mid(lines.size() - calibration.size()), calibration);
}

// At level 1 the load holds the unit in its configuration mode; the port
// goes after two values. Once the unit is back it is taken out of the mode
// before anything else reaches it, and the window says so.
void TestConfigFileLoadLink::loadCutByThePortTakesTheModeBack()
{
    ConfigUnitRig rig;
    QVERIFY(openLoaded(rig, 1));
    rig.sim.vanishAfter("CF2", 2);
    load(rig, kHeader + "CF2,000F,0B\r\nCF2,0007,81\r\nCF2,0C02,03\r\nCF2,0D00,0016\r\n");
    QVERIFY(unitWrites(rig).contains("CM1,1"));
    QVERIFY(rig.sim.configMode());
    QVERIFY(rig.dialogs.informations.filter("taken out").isEmpty());

    const int from = rig.sim.received().size();
    QVERIFY(rig.sim.reappear());
    QTRY_VERIFY_WITH_TIMEOUT(!rig.dialogs.informations.filter("taken out").isEmpty(), ConfigUnitRig::kLinkTimeoutMs);
    QVERIFY(!rig.sim.configMode());
    QStringList changes;
    const QList<ControlUnitSim::Received> record = rig.sim.received();
    for (int i = from; i < record.size(); ++i)
        if (record.at(i).good && !record.at(i).sentence.endsWith("?"))
            changes << record.at(i).sentence;
    QCOMPARE(changes.value(0), QString("CM1,0"));
    const QString note = rig.dialogs.informations.filter("taken out").first();
    QVERIFY2(note.startsWith("The BMS SN 48879 answered again and was taken out of the configuration mode that the "
                             "configuration file load left it in"),
             qPrintable(note));
}

void TestConfigFileLoadLink::cutAtAPasswordOrTheLeaveIsSaidOnce_data()
{
    QTest::addColumn<QString>("cutAfter"); // the sentence after which the cable is pulled...
    QTest::addColumn<int>("nth");          // ...the nth of its name
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("said");
    // The unit took the file's password; its answer is lost with the cable.
    QTest::newRow("password") << "PW2" << 1 << QByteArray("CF2,000F,0B\r\nPW2,abcd1234\r\nCF2,0007,81\r\n")
                              << QStringList{"Loading the configuration file stopped at line 4: the link to the BMS "
                                             "was lost",
                                             "echoed 1 of the file's 2 values",
                                             "The password of line 4 of the file was sent, and no answer came: "
                                             "whether the BMS SN 48879 took it is not known."};
    // Every value echoed; the request to leave the mode reached the unit.
    QTest::newRow("leave") << "CM1" << 2 << QByteArray("CF2,000F,0B\r\nCF2,0007,81\r\n")
                           << QStringList{"The control unit echoed 2 of the file's 2 values.",
                                          "the link to the BMS SN 48879 was lost",
                                          "The BMS SN 48879 was left in its configuration mode"};
}

// "Load..." at level 1 (the load enters the unit's mode and leaves it after
// the last line), the cable pulled as a password line of the file, or the
// request to leave the mode, reaches the unit: one box says where the load
// stopped and what became of that line; the unit is not reset.
void TestConfigFileLoadLink::cutAtAPasswordOrTheLeaveIsSaidOnce()
{
    QFETCH(QString, cutAfter);
    QFETCH(int, nth);
    QFETCH(QByteArray, file);
    QFETCH(QStringList, said);
    ConfigUnitRig rig;
    QVERIFY(openLoaded(rig, 1));
    rig.sim.vanishAfter(cutAfter, nth);
    load(rig, kHeader + file);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.page->isFileLoadRunning(), ConfigUnitRig::kLinkTimeoutMs);
    QVERIFY2(rig.prompter.asked.size() == 1, qPrintable(rig.prompter.asked.join("\n--\n")));
    const QString box = rig.prompter.asked.first();
    for (const QString& part : said)
        QVERIFY2(box.contains(part), qPrintable(part + "\n--\n" + box));
    QVERIFY(rig.received("RS1").isEmpty());
    QCOMPARE(rig.dialogs.warnings.size(), 0);
}

QTEST_MAIN(TestConfigFileLoadLink)
#include "tst_configfile_load_link.moc"
