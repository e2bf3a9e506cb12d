// "Export Statistics" and "Import Statistics" in the main window, linked to
// the control-unit emulator (its statistics store and its pack answering the
// status polling) through the real serial transport: a damaged saved store is
// refused before anything reaches the unit, and the box names what is wrong;
// a sound store writes back what differs; values the unit does not take are
// named. An export the unit spoils keeps the one before it, and an export
// goes into another unit only when the user says so, who chooses among the
// exports of other units waiting. Two units' exports are
// both kept, also with "Active Polling" off; an import cut by the cable says
// how far it got and keeps the store for a retry. A unit that does not
// confirm its configuration mode gets no value and is told to leave the
// mode, and the box says nothing was imported.
#include "ConfigUnitRig.h"

#include "HeldBox.h"
#include "StatisticsBoxes.h"
#include "StatisticsPage.h"
#include "StatisticsSim.h"
#include "UserEdits.h"

#include <QAction>
#include <QMenuBar>
#include <QSettings>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

namespace {

// Sentences that change the unit's statistics or its mode.
QStringList unitWrites(const ConfigUnitRig& rig)
{
    QStringList writes;
    for (const QString& s : rig.sim.goodSentences())
        if (s.startsWith("SR1") || s.startsWith("SR2") || s.startsWith("CM1"))
            writes << s;
    return writes;
}

// The window linked to the unit SN:48879 at level 2, its configuration
// loaded; the statistics page's boxes recorded, its question answered by
// answer.
struct StatisticsWindow
{
    ConfigUnitRig rig;
    StatisticsSim& statistics = rig.unit.statistics();
    QStringList boxes;
    bool answer = false;
    QList<bool> answers; // taken in turn before answer
    QAction* import = nullptr;
    QMenuBar* menu = nullptr;

    // polling: "Active Polling" on, whose status lines bring the charging
    // state; off (the default), the window asks for it at a level-2 login.
    // loginLevel: the unit's level at the link; below 2 the test logs in.
    bool open(bool polling = true, int loginLevel = 2)
    {
        if (!rig.startEmulator())
            return false;
        QSettings(kStatisticsOrganisation, kManualStatisticsStore).clear();
        QSettings().setValue("ActivePolling", polling);
        rig.presentUnit("0000BEEF", loginLevel, batteryPackValues());
        if (!rig.openWindow())
            return false;
        rig.window->statisticsPage()->setDialogs(testkit::recordingStatisticsBoxes(
            &boxes, [this] { return answers.isEmpty() ? answer : answers.takeFirst(); }));
        import = rig.window->importStatisticsAction();
        menu = rig.window->menuBar();
        // The load ends with the level query, by which the window offers the
        // statistics entries at level 2.
        return rig.loadConfiguration();
    }
    // Logs in at level 2 with the Login button.
    bool logIn()
    {
        return testkit::clickRow(rig.window->pageList(), rig.window->pageStack()->indexOf(rig.page))
               && testkit::logIn(rig.page, rig.prompter, 2, &EmulatedUnit::password);
    }
    // The level reply that ends a load withdraws the entries until the next
    // charging-state line: a user tries again once they are back.
    bool chooseOnceOffered(QAction* action)
    {
        return QTest::qWaitFor(
            [&] { return action->isEnabled() && testkit::chooseMenuEntry(menu, "Options", action->text()); },
            ConfigUnitRig::kLinkTimeoutMs);
    }
};

// The store's keys and values, of its top level or of one group.
QStringList manualStoreText(const QString& group = QString())
{
    QSettings store(kStatisticsOrganisation, kManualStatisticsStore);
    if (!group.isEmpty())
        store.beginGroup(group);
    QStringList text;
    for (const QString& key : group.isEmpty() ? store.childKeys() : store.allKeys())
        text << key + "=" + store.value(key).toString();
    text.sort();
    return text;
}

// The unit's statistics 0 to 39, as an export saves them.
QStringList unitSet(StatisticsSim& statistics)
{
    QStringList set;
    for (int i = 0; i <= 39; ++i)
        set << statistics.statisticLine(i);
    return set;
}

// The set with statistic i saved with another value.
QStringList changed(StatisticsSim& statistics, QStringList set, int i)
{
    StatisticsSim::Statistic s = statistics.statistic(i);
    ++s.value;
    set[i] = QStringLiteral("SS1,%1,%2,%3,%4")
                 .arg(i, 2, 16, QChar('0'))
                 .arg(s.value, 0, 16)
                 .arg(s.info, 0, 16)
                 .arg(s.time, 8, 16, QChar('0'))
                 .toUpper();
    return set;
}

} // namespace

class TestStatisticsImportWindow : public QObject
{
    Q_OBJECT
private slots:
    void exportKeptAcrossADamagedReplyAndAnotherUnit();
    void savedStoresFromTheImportAction();
    void twoUnitsExportedWithoutPollingBothKept();
    void importCutByTheCable();
    void threeUnitsExportsWaiting();
    void importRefusedWithoutConfigurationMode_data();
    void importRefusedWithoutConfigurationMode();
    void closeWaitsForTheImport();
};

// Exported from the unit SN:48879; a second export, spoiled by a reply the
// unit damages, is refused and says so, and the first stays as it was. The
// cable then goes to another unit: "Import Statistics" names both units and
// writes nothing without the user's yes; with it, the first unit's values
// go into the second.
void TestStatisticsImportWindow::exportKeptAcrossADamagedReplyAndAnotherUnit()
{
    StatisticsWindow w;
    QVERIFY(w.open());

    QVERIFY(!w.import->isEnabled());
    QVERIFY(w.chooseOnceOffered(w.rig.window->exportStatisticsAction()));
    QVERIFY2(w.rig.dialogs.informations.isEmpty(), qPrintable(w.rig.dialogs.informations.join("\n")));
    QVERIFY(w.import->isEnabled());
    const QStringList exported = manualStoreText();
    QVERIFY(exported.contains("SerialNumber=48879"));
    QVERIFY(exported.contains("Statistics=0"));
    const QString saved5 = w.statistics.statisticLine(5);
    QVERIFY(exported.contains(saved5 + "=0"));

    // The unit moves on, and spoils statistic 38 in every reply.
    StatisticsSim::Statistic s5 = w.statistics.statistic(5);
    ++s5.value;
    w.statistics.setStatistic(5, s5);
    w.statistics.setDamagedStatistic(0x26);
    QVERIFY(w.chooseOnceOffered(w.rig.window->exportStatisticsAction()));
    QCOMPARE(w.rig.dialogs.informations.size(), 1);
    const QString told = w.rig.dialogs.informations.first();
    for (const QString& part : {QString("Exporting statistic values failed."),
                                QString("could not be written back:\nSS1,26,0,ZZ,"),
                                QString(": the additional information is not hexadecimal digits"),
                                QString("The statistics exported before from the control unit SN:48879 are kept.")})
        QVERIFY2(told.contains(part), qPrintable(told));
    QCOMPARE(manualStoreText(), exported);
    QVERIFY(w.import->isEnabled());
    w.statistics.setDamagedStatistic(-1);

    // The cable goes to the unit SN:12648430.
    QVERIFY(w.rig.linkUnit("00C0FFEE", 2, batteryPackValues()));
    QVERIFY(w.rig.loadConfiguration());
    w.rig.sim.clearReceived();
    QVERIFY(w.chooseOnceOffered(w.import));
    QCOMPARE(w.boxes.size(), 1);
    for (const QString& part :
         {QString("?|The saved statistics were exported from the control unit SN:48879; the connected control unit "
                  "is SN:12648430."),
          QString("Write the saved statistics into the control unit SN:12648430?")})
        QVERIFY2(w.boxes.first().contains(part), qPrintable(w.boxes.first()));
    QVERIFY2(unitWrites(w.rig).isEmpty(), qPrintable(unitWrites(w.rig).join(" ")));
    QVERIFY(w.statistics.writeBacks().isEmpty());
    QCOMPARE(manualStoreText(), exported);
    QVERIFY(w.import->isEnabled());

    // Yes: the replacement unit takes the first one's values.
    w.answer = true;
    QVERIFY(w.chooseOnceOffered(w.import));
    QCOMPARE(w.boxes.size(), 2);
    QCOMPARE(w.statistics.writeBacks(), QStringList{QString(saved5).replace(0, 3, "SR1")});
    QCOMPARE(w.statistics.statisticLine(5), saved5);
    QVERIFY(manualStoreText().isEmpty());
    QVERIFY(!w.import->isEnabled());
}

// Saved stores of the unit, sound and damaged.
void TestStatisticsImportWindow::savedStoresFromTheImportAction()
{
    StatisticsWindow w;
    QVERIFY(w.open());

    auto unitSet = [&w]() { return ::unitSet(w.statistics); };
    auto changed = [&w](const QStringList& set, int i) { return ::changed(w.statistics, set, i); };
    struct Row
    {
        const char* name;
        std::function<QStringList()> saved;
        bool marked;
        QStringList says;       // parts of the one box; empty: no box
        bool refusedBeforeSend; // nothing reaches the unit, not even its mode
        bool imported;          // the store is emptied and the action greys out
        int writeBack;          // the statistic written back, or -1
        int unitRefuses = -1;   // the unit does not take this statistic
        bool withSerial = true; // the store names the unit (an earlier version's does not)
        const char* serialText = nullptr; // the unit's name as the store holds it, when not the unit's number
    };
    const Row rows[] = {
        {"damaged value", [&] { QStringList s = unitSet(); s[8] = "SS1,08,ZZZ,0,00000000"; return s; }, true,
         {"nothing was sent", "SS1,08,ZZZ,0,00000000: the value is not hexadecimal digits"}, true, false, -1},
        {"one-digit index", [&] { QStringList s = changed(unitSet(), 8); s[8].replace("SS1,08,", "SS1,8,"); return s; },
         true, {"the index is not two upper-case hexadecimal digits", "SS1,8,"}, true, false, -1},
        {"second series cut short", [&] { return unitSet() << "SS2,03,1,2"; }, true,
         {"SS2,03,1,2: not a statistics sentence of four fields"}, true, false, -1},
        // A file cut short loses the mark first: its values may be partial.
        {"lost mark", [&] { return changed(unitSet(), 5); }, false, {"lost its \"Statistics\" mark"}, true, false, -1},
        {"value the unit does not take", [&] { return changed(unitSet(), 6); }, true,
         {"Importing saved statistic values failed.\nPlease try again.", "did not take these values:\nSS1,06,"}, false,
         false, 6, 6},
        // Whose values they are is not known: the user is asked, and says no.
        {"earlier version's export", [&] { return changed(unitSet(), 5); }, true,
         {"?|The saved statistics do not say which control unit they were exported from",
          "the connected control unit is SN:48879", "Write the saved statistics into the control unit SN:48879?"},
         true, false, -1, -1, false},
        // A damaged name of the unit is no unit's number: the user is asked.
        {"damaged serial", [&] { return changed(unitSet(), 5); }, true,
         {"?|The saved statistics name the control unit they were exported from as \"4887g\", which is not a "
          "serial number; the connected control unit is SN:48879.",
          "Write the saved statistics into the control unit SN:48879?"},
         true, false, -1, -1, true, "4887g"},
        {"one value differs", [&] { return changed(unitSet(), 5); }, true, {}, false, true, 5},
        {"all equal", [&] { return unitSet(); }, true, {}, false, true, -1},
    };
    for (const Row& row : rows) {
        w.statistics.setRefusedWriteBack(row.unitRefuses);
        const QStringList saved = row.saved();
        {
            QSettings store(kStatisticsOrganisation, kManualStatisticsStore);
            store.clear();
            if (row.marked)
                store.setValue("Statistics", 0);
            if (row.serialText)
                store.setValue(kStatisticsSerialKey, QString(row.serialText));
            else if (row.withSerial)
                store.setValue(kStatisticsSerialKey, 0xBEEF);
            for (const QString& key : saved)
                store.setValue(key, 0);
        }
        w.rig.sim.clearReceived();
        w.boxes.clear();
        const int writeBacksBefore = w.statistics.writeBacks().size();
        QVERIFY2(w.chooseOnceOffered(w.import), row.name);

        const QString shown = w.boxes.join("\n----\n");
        QVERIFY2(w.boxes.size() == (row.says.isEmpty() ? 0 : 1), qPrintable(QString("%1: %2").arg(row.name, shown)));
        for (const QString& part : row.says)
            QVERIFY2(shown.contains(part), qPrintable(QString("%1: no \"%2\" in %3").arg(row.name, part, shown)));
        if (row.refusedBeforeSend)
            QVERIFY2(unitWrites(w.rig).isEmpty(),
                     qPrintable(QString("%1: %2").arg(row.name, unitWrites(w.rig).join(" "))));
        const QStringList sent = w.statistics.writeBacks().mid(writeBacksBefore);
        const QStringList expected =
            row.writeBack < 0 ? QStringList() : QStringList{QString(saved.at(row.writeBack)).replace(0, 3, "SR1")};
        QVERIFY2(sent == expected, qPrintable(QString("%1: %2").arg(row.name, sent.join(" "))));
        QSettings store(kStatisticsOrganisation, kManualStatisticsStore);
        if (row.imported) {
            QVERIFY2(store.allKeys().isEmpty(), row.name);
            QVERIFY2(!w.import->isEnabled(), row.name);
            if (row.writeBack >= 0)
                QCOMPARE(w.statistics.statisticLine(row.writeBack), saved.at(row.writeBack));
        } else {
            // The saved values stay for a later try; the action with them.
            for (const QString& key : saved)
                QVERIFY2(store.contains(key), qPrintable(QString("%1: %2 lost").arg(row.name, key)));
            QCOMPARE(store.contains("Statistics"), row.marked);
            QVERIFY2(w.import->isEnabled(), row.name);
        }
    }

    // A unit's export set aside a store whose unit's name is damaged: the
    // name stays as it was, not made the number 0 of some unit.
    {
        QSettings store(kStatisticsOrganisation, kManualStatisticsStore);
        store.clear();
        store.setValue("Statistics", 0);
        store.setValue(kStatisticsSerialKey, QString("4887g"));
        for (const QString& key : changed(unitSet(), 5))
            store.setValue(key, 0);
    }
    QVERIFY(w.chooseOnceOffered(w.rig.window->exportStatisticsAction()));
    QVERIFY2(w.rig.dialogs.informations.isEmpty(), qPrintable(w.rig.dialogs.informations.join("\n")));
    QVERIFY(manualStoreText().contains("SerialNumber=48879"));
    const QStringList aside = manualStoreText("Unit unknown");
    QVERIFY2(aside.contains("SerialNumber=4887g"), qPrintable(aside.join(" ")));
}

// "Active Polling" off, as it is by default: a level-2 login offers the
// export. Two units exported in a row keep both exports; the first unit, back
// on the cable, gets its own values back without a question.
void TestStatisticsImportWindow::twoUnitsExportedWithoutPollingBothKept()
{
    StatisticsWindow w;
    QVERIFY(w.open(false, 0));
    QAction* exportAction = w.rig.window->exportStatisticsAction();
    QVERIFY(!exportAction->isEnabled());
    QVERIFY(w.logIn());
    QVERIFY(w.chooseOnceOffered(exportAction));
    QVERIFY2(w.rig.dialogs.informations.isEmpty(), qPrintable(w.rig.dialogs.informations.join("\n")));
    const QStringList first = manualStoreText();
    QVERIFY(first.contains("SerialNumber=48879"));
    const QString first5 = w.statistics.statisticLine(5);
    QVERIFY(first.contains(first5 + "=0"));

    // The cable goes to the unit SN:12648430, whose statistic 5 differs.
    StatisticsSim::Statistic s5 = w.statistics.statistic(5);
    ++s5.value;
    w.statistics.setStatistic(5, s5);
    QVERIFY(w.rig.linkUnit("00C0FFEE", 0, batteryPackValues()));
    QVERIFY(w.rig.loadConfiguration());
    QVERIFY(w.logIn());
    QVERIFY(w.chooseOnceOffered(exportAction));
    QVERIFY2(w.rig.dialogs.informations.isEmpty(), qPrintable(w.rig.dialogs.informations.join("\n")));
    const QStringList second = manualStoreText();
    QVERIFY(second.contains("SerialNumber=12648430"));
    QVERIFY(second.contains(w.statistics.statisticLine(5) + "=0"));
    QVERIFY(!second.contains(first5 + "=0"));
    // The first unit's export, whole, beside it.
    QCOMPARE(manualStoreText("Unit 48879"), first);

    // Back to the first unit: its own values go back, no question asked.
    QVERIFY(w.rig.linkUnit("0000BEEF", 0, batteryPackValues()));
    QVERIFY(w.rig.loadConfiguration());
    QVERIFY(w.logIn());
    QVERIFY(w.chooseOnceOffered(w.import));
    QVERIFY2(w.boxes.isEmpty(), qPrintable(w.boxes.join("\n")));
    QCOMPARE(w.statistics.writeBacks(), QStringList{QString(first5).replace(0, 3, "SR1")});
    QCOMPARE(w.statistics.statisticLine(5), first5);
    // The second unit's export waits for it, and the entry with it.
    QCOMPARE(manualStoreText("Unit 12648430"), second);
    QVERIFY(manualStoreText().isEmpty());
    QVERIFY(w.import->isEnabled());
}

// The cable is pulled after the ninth of thirty values has reached the
// unit: one box names "Import Statistics", how many were sent, that the
// store is kept and that the unit was left in its configuration mode; the
// "Not sent" box of single sentences does not come. A
// line written in the instant of the cut is sent but lost with the cable,
// so the count may be one above what the unit took, never below.
// Once the unit answers again, a second import writes the rest. The values
// after the cut go out 20 ms apart: on a busy machine the emulator may take
// the ninth late, and the bytes already written by then still reach it.
void TestStatisticsImportWindow::importCutByTheCable()
{
    constexpr int kValues = 30;
    StatisticsWindow w;
    QVERIFY(w.open(false, 0));
    QStringList saved = unitSet(w.statistics);
    for (int i = 1; i <= kValues; ++i)
        saved = changed(w.statistics, saved, i);
    {
        QSettings store(kStatisticsOrganisation, kManualStatisticsStore);
        store.setValue("Statistics", 0);
        store.setValue(kStatisticsSerialKey, 0xBEEF);
        for (const QString& key : saved)
            store.setValue(key, 0);
    }
    QVERIFY(w.logIn());
    w.rig.sim.vanishAfter("SR1", 9);
    QVERIFY(w.chooseOnceOffered(w.import));

    QCOMPARE(w.boxes.size(), 1);
    const int reached = w.rig.received("SR1").size();
    QVERIFY2(reached >= 9 && reached < kValues, qPrintable(QString::number(reached)));
    QVERIFY2(w.boxes.first().startsWith("Critical!|The statistics import stopped: the link to the BMS SN 48879 was "
                                        "lost."),
             qPrintable(w.boxes.first()));
    const auto cutAfter = [&w](int sent, const QString& more) {
        return w.boxes.first().contains(QString("%1 of its %2 values were sent%3;").arg(sent).arg(kValues).arg(more));
    };
    QVERIFY2(cutAfter(reached, QString()) || cutAfter(reached - 1, ", and one more may have been")
                 || cutAfter(reached + 1, QString()),
             qPrintable(w.boxes.first()));
    QVERIFY2(w.boxes.first().contains("The saved statistics of SN:48879 (exported date not recorded) are kept"),
             qPrintable(w.boxes.first()));
    // The same box says the unit was left in the configuration mode the
    // import held.
    QVERIFY2(w.boxes.first().endsWith("\n\nThe BMS SN 48879 was left in its configuration mode, its normal "
                                      "operation stopped: it is taken out of it as soon as it answers again."),
             qPrintable(w.boxes.first()));
    // The window notices the lost link; no box of single sentences came.
    QTRY_VERIFY_WITH_TIMEOUT(w.rig.window->windowTitle().startsWith("Trying to connect"),
                             ConfigUnitRig::kLinkTimeoutMs);
    QVERIFY2(w.rig.dialogs.warnings.isEmpty(),
             qPrintable(w.rig.dialogs.warnings.isEmpty() ? QString() : w.rig.dialogs.warnings.first().text));
    {
        QSettings store(kStatisticsOrganisation, kManualStatisticsStore);
        for (const QString& key : saved)
            QVERIFY2(store.contains(key), qPrintable(key + " lost"));
        QVERIFY(store.contains("Statistics"));
    }
    // Not offered while no unit answers.
    QVERIFY(!w.import->isEnabled());
    QVERIFY(w.rig.sim.configMode());
    QVERIFY2(w.rig.dialogs.informations.isEmpty(), qPrintable(w.rig.dialogs.informations.join("\n")));

    // The unit back on the cable: it is taken out of the mode, then the
    // rest goes in.
    QVERIFY(w.rig.sim.reappear());
    QVERIFY(w.rig.loadConfiguration());
    QVERIFY(!w.rig.sim.configMode());
    QCOMPARE(w.rig.dialogs.informations.size(), 1);
    QVERIFY2(w.rig.dialogs.informations.last().startsWith("The BMS SN 48879 answered again and was taken out of the "
                                                          "configuration mode that the statistics import left it in"),
             qPrintable(w.rig.dialogs.informations.last()));
    QVERIFY(w.logIn());
    w.rig.sim.clearReceived();
    w.boxes.clear();
    QVERIFY(w.chooseOnceOffered(w.import));
    QVERIFY2(w.boxes.isEmpty(), qPrintable(w.boxes.join("\n")));
    QCOMPARE(w.rig.received("SR1").size(), kValues - reached);
    for (int i = 1; i <= kValues; ++i)
        QCOMPARE(w.statistics.statisticLine(i), saved.at(i));
    QVERIFY(manualStoreText().isEmpty());
}

// Exports of three other units wait in the store (one at its top level, two
// in their units' groups), each with a value of its own, when the unit
// SN:48879, which has none, is linked. "Import Statistics" offers each once,
// by serial and date, saying which others wait: "No" to the first and "Yes"
// to the second writes the second's value, and the other two keep waiting.
// Then "No" to every one offered sends nothing, and none is offered twice.
void TestStatisticsImportWindow::threeUnitsExportsWaiting()
{
    StatisticsWindow w;
    QVERIFY(w.open());
    struct Waiting
    {
        quint32 serial;
        const char* group; // empty: the top level
        const char* exportedAt;
        int statistic;     // the one whose value differs from the unit's
    };
    const Waiting waiting[] = {{101, "", "2026-03-01T09:15:00", 5},
                               {202, "Unit 202", "2026-04-02T10:20:00", 6},
                               {303, "Unit 303", "", 7}}; // an earlier version's: no date
    QList<QStringList> sets;
    {
        QSettings store(kStatisticsOrganisation, kManualStatisticsStore);
        store.clear();
        for (const Waiting& e : waiting) {
            sets << changed(w.statistics, unitSet(w.statistics), e.statistic);
            store.beginGroup(e.group);
            store.setValue("Statistics", 0);
            store.setValue(kStatisticsSerialKey, e.serial);
            if (*e.exportedAt)
                store.setValue("ExportedAt", e.exportedAt);
            for (const QString& key : sets.last())
                store.setValue(key, 0);
            store.endGroup();
        }
    }
    w.answers = {false, true};
    w.rig.sim.clearReceived();
    QVERIFY(w.chooseOnceOffered(w.import));

    QCOMPARE(w.boxes.size(), 2);
    const QStringList first{"?|The saved statistics were exported from the control unit SN:101; the connected control "
                            "unit is SN:48879. They were exported 2026-03-01 09:15.",
                            "The saved statistics of other control units wait as well: SN:202 (exported 2026-04-02 "
                            "10:20), SN:303 (exported date not recorded). \"No\" offers the next.",
                            "Write the saved statistics of SN:101 (exported 2026-03-01 09:15) into the control unit "
                            "SN:48879?"};
    for (const QString& part : first)
        QVERIFY2(w.boxes.at(0).contains(part), qPrintable(w.boxes.at(0)));
    // The one declined is not named again.
    QVERIFY2(w.boxes.at(1).contains("exported from the control unit SN:202") && !w.boxes.at(1).contains("SN:101")
                 && w.boxes.at(1).contains("wait as well: SN:303 (exported date not recorded)."),
             qPrintable(w.boxes.at(1)));
    QCOMPARE(w.statistics.writeBacks(), QStringList{QString(sets.at(1).at(6)).replace(0, 3, "SR1")});
    QCOMPARE(w.statistics.statisticLine(6), sets.at(1).at(6));
    // The other two still wait, the entry with them.
    QVERIFY(manualStoreText("Unit 101").contains("SerialNumber=101"));
    QVERIFY(manualStoreText("Unit 303").contains("SerialNumber=303"));
    QVERIFY(manualStoreText("Unit 202").isEmpty());
    QVERIFY(w.import->isEnabled());

    // No to each: every one is offered once, and nothing reaches the unit.
    w.boxes.clear();
    w.answers.clear();
    w.answer = false;
    w.rig.sim.clearReceived();
    const int writeBacks = w.statistics.writeBacks().size();
    QVERIFY(w.chooseOnceOffered(w.import));
    QCOMPARE(w.boxes.size(), 2);
    QVERIFY2(w.boxes.at(0).contains("Write the saved statistics of SN:101") && w.boxes.at(1).contains("of SN:303"),
             qPrintable(w.boxes.join("\n----\n")));
    QCOMPARE(w.statistics.writeBacks().size(), writeBacks);
    QVERIFY2(w.rig.received("SR").isEmpty(), qPrintable(w.rig.received("SR").join(" ")));
}

namespace {
enum ModeFault { NeverConfirms, ConfirmationLost, RestartsAsAsked };
} // namespace

void TestStatisticsImportWindow::importRefusedWithoutConfigurationMode_data()
{
    QTest::addColumn<int>("fault");
    QTest::newRow("neverConfirms") << int(NeverConfirms);
    // The unit takes the mode; its confirmations never reach the program.
    QTest::newRow("confirmationLost") << int(ConfirmationLost);
    // The firmware starts again as the request arrives, then takes it: the
    // confirmation comes from a unit that has forgotten the login.
    QTest::newRow("restartsAsAsked") << int(RestartsAsAsked);
}

// "Import Statistics" when the unit does not confirm its configuration mode:
// one box says the import stopped there and none of its values was sent, no
// value reaches the unit, the unit is told to leave the mode, and the saved
// values stay for another try.
void TestStatisticsImportWindow::importRefusedWithoutConfigurationMode()
{
    QFETCH(int, fault);
    StatisticsWindow w;
    QVERIFY(w.open());
    {
        QSettings store(kStatisticsOrganisation, kManualStatisticsStore);
        store.setValue("Statistics", 0);
        store.setValue(kStatisticsSerialKey, 0xBEEF);
        for (const QString& key : changed(w.statistics, unitSet(w.statistics), 5))
            store.setValue(key, 0);
    }
    const QStringList saved = manualStoreText();
    ControlUnitSim& sim = w.rig.sim;
    auto inMode = std::make_shared<std::atomic<bool>>(false);
    std::function<bool()> unitInMode = [&sim] { return sim.configMode(); };
    switch (fault) {
    case NeverConfirms:
        sim.setConfigModeConfirmed(false);
        break;
    case ConfirmationLost:
        // Lost per sentence: the emulator's drop knob counts every line, its
        // status and master/slave lines too.
        sim.setHandler("CM1", [inMode](ControlUnitSim& unit, const ControlUnitSim::Sentence& s) {
            const QString enter = s.fields.value(0);
            if (enter != "1" && enter != "0")
                return;
            *inMode = enter == "1";
            if (!*inMode)
                unit.reply("CM1,00");
        });
        unitInMode = [inMode] { return bool(*inMode); };
        break;
    case RestartsAsAsked:
        sim.restartOnNext("CM1,1");
        break;
    }
    sim.clearReceived();
    QVERIFY(w.chooseOnceOffered(w.import));

    QCOMPARE(w.boxes.size(), 1);
    const QString box = w.boxes.first();
    QVERIFY2(box.startsWith("Critical!|The statistics import stopped: the BMS SN 48879 "), qPrintable(box));
    QVERIFY2(box.contains(fault == RestartsAsAsked ? "started again"
                                                   : "did not answer the request to enter the configuration mode"),
             qPrintable(box));
    QVERIFY2(box.contains("None of its values was sent."), qPrintable(box));
    QVERIFY2(box.contains("The saved statistics of SN:48879"), qPrintable(box));
    QVERIFY2(w.rig.dialogs.informations.isEmpty(), qPrintable(w.rig.dialogs.informations.join("\n")));
    QVERIFY(!w.rig.received("CM1,1").isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(w.rig.received("CM1").last() == "CM1,0" && !unitInMode(),
                             ConfigUnitRig::kLinkTimeoutMs);
    QVERIFY2(w.rig.received("SR").isEmpty(), qPrintable(w.rig.received("SR").join(" ")));
    QVERIFY(w.statistics.writeBacks().isEmpty());
    QCOMPARE(manualStoreText(), saved);
    // Another try stays offered; a restarted unit has logged the user out.
    if (fault != RestartsAsAsked)
        QVERIFY(w.import->isEnabled());
}

QTEST_MAIN(TestStatisticsImportWindow)
#include "tst_statistics_import_window.moc"

// The window's close while "Import Statistics" holds the unit in its
// configuration mode is refused, naming the import, with no quit question;
// the import ends as it would have and takes the unit out of the mode.
void TestStatisticsImportWindow::closeWaitsForTheImport()
{
    StatisticsWindow w;
    QVERIFY(w.open());
    const QStringList saved = changed(w.statistics, unitSet(w.statistics), 5);
    {
        QSettings store(kStatisticsOrganisation, kManualStatisticsStore);
        store.setValue("Statistics", 0);
        store.setValue(kStatisticsSerialKey, 0xBEEF);
        for (const QString& key : saved)
            store.setValue(key, 0);
    }
    ControlUnitSim& sim = w.rig.sim;
    w.rig.dialogs.quitAnswer = true;
    bool closed = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!closed && sim.configMode()) {
            closed = true;
            w.rig.window->close();
        }
    });
    watch.start(2);
    QVERIFY(w.chooseOnceOffered(w.import));
    QVERIFY(closed);
    QCOMPARE(w.rig.dialogs.informations,
             QStringList{"The statistics import is running.<br>Dadevoz Arezi can be closed when it has finished."});
    QCOMPARE(w.rig.dialogs.quitQuestions, 0);
    QVERIFY(w.rig.window->isVisible() && !w.rig.window->isClosing());
    QTRY_VERIFY_WITH_TIMEOUT(!sim.configMode(), ConfigUnitRig::kLinkTimeoutMs);
    QCOMPARE(unitWrites(w.rig).last(), QString("CM1,0"));
    QCOMPARE(w.statistics.statisticLine(5), saved.at(5));
}
