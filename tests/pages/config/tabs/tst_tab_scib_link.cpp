// The Toshiba SCiB tab of the main window linked to the emulator's "scib"
// unit (its SCiB firmware and the 8 SCiB modules on its bus), as the user
// meets it: "Discover devices" lists the modules (or says why it could not
// search), the user drags them onto the strings with the mouse and commits;
// the unit gets the module records, the module count and the pack's cell and
// string counts, each once, and the commit ends in the unit's answers. A
// load shows the mapping the unit holds.
#include "LinkedWindow.h"

#include "ToshibaSCiBMappingTables.h"

#include <QApplication>
#include <QPushButton>
#include <QSpinBox>

#include <atomic>
#include <memory>

namespace {

const quint16 kModuleCount = 0x0C05, kCellCount = 0x0100, kStrings = 0x0013;
constexpr int kDiscoveryMs = 60000;
const QString kChargingText = "Charging is in progress, and the action \nyou are trying to execute may cause "
                              "\nundefined behavior. Please disconnect the \ncharger before configuring any "
                              "parameters.";

EmulatedUnit::Options scibUnit()
{
    EmulatedUnit::Options o;
    o.variant = QStringLiteral("scib");
    return o;
}

// Module k's record in the unit: id/string/cells.
QString record(const ControlUnitSim& sim, int k)
{
    return QString("%1/%2/%3")
        .arg(sim.param(quint16(0x0D27 + 2 * k)))
        .arg(sim.param(quint16(0x0C67 + k)))
        .arg(sim.param(quint16(0x0C07 + k)));
}

// The unit's records as a commit of two strings leaves them (modules 1 to 4
// of 12 cells on string 0, the rest of 9 on string 1), but naming module 2
// again in place of an eighth module.
QMap<quint16, quint32> moduleTwoTwice()
{
    QMap<quint16, quint32> values{{kModuleCount, 8}, {kCellCount, 84}, {kStrings, 2}};
    for (int k = 0; k < 8; ++k) {
        values.insert(quint16(0x0D27 + 2 * k), k < 7 ? quint32(k + 1) : 2u);
        values.insert(quint16(0x0C67 + k), k < 4 ? 0u : 1u);
        values.insert(quint16(0x0C07 + k), k < 4 ? 12u : 9u);
    }
    return values;
}

// What the window sent that writes or reaches the bus.
QStringList writingSentences(const ControlUnitSim& sim)
{
    QStringList out;
    for (const QString& s : sim.goodSentences())
        if ((s.startsWith("CF2,") && !s.endsWith(",?")) || s.startsWith("CN1,"))
            out << s;
    return out;
}

} // namespace

class TestTabScibLink : public QObject
{
    Q_OBJECT
private slots:
    void cleanup() { w.reset(); }
    void discoverMapAndCommit();
    void commitEndsInTheUnitsAnswers_data();
    void commitEndsInTheUnitsAnswers();
    void logoutDuringDiscoveryKeepsCommitOff();
    void levelChangesKeepTheTabsOwnState();
    void storedMappingShownAfterTheLoad();
    void modulePlacedTwiceIsWrittenWhereEachSits();

private:
    // The window linked to the unit, which holds these values.
    bool open(const QMap<quint16, quint32>& values = {});
    // Discover pressed; true once it has ended after these boxes.
    bool discover(const QStringList& boxes = {kConfigModeText});
    // Drags the listed module onto the string's first free place.
    bool mapModule(quint32 id, int string);

    std::unique_ptr<LinkedWindow> w;
    ConfigPage* page = nullptr;
};

bool TestTabScibLink::open(const QMap<quint16, quint32>& values)
{
    w.reset(new LinkedWindow(scibUnit()));
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        w->rig.sim.setParam(it.key(), it.value());
    const QString failed = w->open();
    if (!failed.isEmpty()) {
        qWarning("open: %s", qPrintable(failed));
        return false;
    }
    page = w->page;
    return true;
}

bool TestTabScibLink::discover(const QStringList& boxes)
{
    w->boxes.clear();
    w->answer = QMessageBox::Ok;
    if (!testkit::press(page->scibDiscoverButton))
        return false;
    // A whole discovery: on a loaded machine it takes longer than a reply.
    const auto state = [this] { return testkit::lastReceived(w->rig.sim) + " | boxes: " + w->boxes.join(" | "); };
    return testkit::waitFor({{"\"Discover devices\" enabled again", [this] { return page->scibDiscoverButton->isEnabled(); }},
                             {"the unit out of its configuration mode", [this] { return !w->rig.sim.configMode(); }}},
                            kDiscoveryMs, state)
           && testkit::holds("the boxes " + boxes.join(" | "), w->boxes == boxes, state);
}

bool TestTabScibLink::mapModule(quint32 id, int string)
{
    ToshibaSCiBUnconfiguredTree* list = page->scibList;
    ToshibaSCiBConfiguredTable* table = page->scibTable;
    int position = 0;
    while (table->cell(string, position).occupied)
        ++position;
    for (int i = 0; i < list->entryCount(); ++i) {
        if (list->entry(i).serial != id)
            continue;
        return testkit::dragItem(list, list->model()->index(i, 0), table, table->model()->index(position, string))
               && table->cell(string, position).serial == id;
    }
    return false;
}

// The unit holds no mapping yet. While it refuses its configuration mode,
// Discover searches nothing and says why. With a charger connected the
// charging warning comes first, and the discovery goes on: it lists the 8
// modules (12 cells for the first four, 9 for the others); they are dragged
// two strings of four deep. Cancel at the commit's question writes nothing;
// OK writes the mapping.
void TestTabScibLink::discoverMapAndCommit()
{
    QVERIFY(open());
    ControlUnitSim& sim = w->rig.sim;
    QCOMPARE(page->scibTable->placedCount(), 0);
    sim.setConfigModeConfirmed(false);
    w->boxes.clear();
    QVERIFY(testkit::press(page->scibDiscoverButton));
    QTRY_COMPARE_WITH_TIMEOUT(w->boxes.size(), 2, LinkedWindow::kWaitMs);
    QCOMPARE(w->boxes.last(), QString("The control unit could not enter configuration mode.\nNo SCiB module was "
                                      "searched."));
    QVERIFY(page->scibDiscoverButton->isEnabled());
    QVERIFY(!QApplication::overrideCursor());
    QCOMPARE(w->rig.unit.bus().scibModules()->pollCount(1), 0);
    sim.setConfigModeConfirmed(true);

    // The unit reports a charger connected, then none.
    sim.reply("CS1,01,0,0,0,0,0");
    QTRY_VERIFY_WITH_TIMEOUT(page->isChargingCheckActive(), LinkedWindow::kWaitMs);
    QVERIFY(discover({kChargingText, kConfigModeText}));
    sim.reply("CS1,00,0,0,0,0,0");
    QTRY_VERIFY_WITH_TIMEOUT(!page->isChargingCheckActive(), LinkedWindow::kWaitMs);
    QCOMPARE(page->scibList->moduleCount(), 8);
    for (int i = 0; i < 8; ++i) {
        uint32_t id = 0;
        QVERIFY(page->scibList->moduleAt(i, &id));
        QCOMPARE(int(page->scibList->moduleCellCount(i)), id <= 4 ? 12 : 9);
    }

    // The unit's pack has 4 strings; two are wanted.
    QCOMPARE(page->scibParallelStringsBox->value(), 4);
    QVERIFY(testkit::clickArrows(page->scibParallelStringsBox, -2));
    QCOMPARE(page->scibParallelStringsBox->value(), 2);
    for (quint32 id = 1; id <= 8; ++id)
        QVERIFY2(mapModule(id, id <= 4 ? 0 : 1), qPrintable(QString::number(id)));
    QCOMPARE(page->scibList->moduleCount(), 0);
    QVERIFY(page->scibCommitButton->isEnabled());
    QVERIFY(page->scibCommitButton->styleSheet().contains("yellow"));

    w->boxes.clear();
    sim.clearReceived();
    w->answer = QMessageBox::Cancel;
    QVERIFY(testkit::press(page->scibCommitButton));
    QCOMPARE(w->boxes, QStringList{kConfigModeText});
    QVERIFY(w->settle());
    QCOMPARE(writingSentences(sim), QStringList());
    QCOMPARE(sim.param(kModuleCount), 0u);
    QVERIFY(page->scibCommitButton->isEnabled());

    w->answer = QMessageBox::Ok;
    QVERIFY(testkit::press(page->scibCommitButton));
    QTRY_COMPARE_WITH_TIMEOUT(sim.param(kModuleCount), 8u, LinkedWindow::kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(sim.param(kCellCount), 84u, LinkedWindow::kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(sim.param(kStrings), 2u, LinkedWindow::kWaitMs);
    QVERIFY(w->settle());
    for (int k = 0; k < 8; ++k)
        QCOMPARE(record(sim, k), QString("%1/%2/%3").arg(k + 1).arg(k < 4 ? 0 : 1).arg(k < 4 ? 12 : 9));
    QCOMPARE(w->writes(kModuleCount), QStringList{"08"});
    QCOMPARE(w->writes(kCellCount), QStringList{"0054"});
    QCOMPARE(w->writes(kStrings), QStringList{"02"});
    QCOMPARE(sim.rejectedParamWrites(), 0);
    QVERIFY(!sim.configMode());
    // Each placed module is confirmed where it sits; the commit is done.
    for (int k = 0; k < 8; ++k)
        QCOMPARE(int(page->scibTable->cell(k / 4, k % 4).state), int(ScibConfirmed));
    QVERIFY(page->scibCommitButton->isEnabled());
    QVERIFY(page->scibCommitButton->styleSheet().isEmpty());
}

// The unit holds module 20 on string 0, which is not on the bus; the user
// adds found module 1 after it and commits (5 writes: its id and cell count,
// the module count, the pack's cell and string counts). The unit takes the
// writes, refuses the module count, leaves two unanswered, loses its cable
// once it has echoed the first, or another unit answers once the last has
// been echoed. A check mark only once the unit has echoed every write and
// said after the last that it is the same unit, and never on module 20;
// otherwise one box, which names what the unit did not confirm, or says how
// far the unit's echoes went, as the unit's record shows.
void TestTabScibLink::commitEndsInTheUnitsAnswers_data()
{
    QTest::addColumn<QString>("unit");
    const QStringList rows{"accepts", "refusesTheCount", "leavesTwoUnanswered", "pulledAfterOneEcho",
                           "anotherAnswersAtTheEnd"};
    for (const QString& row : rows)
        QTest::newRow(qPrintable(row)) << row;
}

void TestTabScibLink::commitEndsInTheUnitsAnswers()
{
    QFETCH(QString, unit);
    QVERIFY(open({{kModuleCount, 1}, {0x0D27, 20}, {0x0C67, 0}, {0x0C07, 12}, {kCellCount, 12}, {kStrings, 1}}));
    ControlUnitSim& sim = w->rig.sim;
    const QString serial = JobLedger::serialText(sim.serial());
    QVERIFY(discover());
    QVERIFY(mapModule(1, 0));

    // The unit's own answers to writes, as the row has it.
    const ControlUnitSim::Handler store = sim.handler("CF2");
    const QList<quint16> unanswered{0x0C08, kCellCount};
    auto writesSeen = std::make_shared<std::atomic<int>>(0);
    sim.setHandler("CF2", [=](ControlUnitSim& u, const ControlUnitSim::Sentence& s) {
        const bool write = s.fields.value(1) != QLatin1String("?");
        const quint16 id = quint16(s.fields.value(0).toUInt(nullptr, 16));
        const int n = write ? ++*writesSeen : 0;
        if (write && unit == "leavesTwoUnanswered" && unanswered.contains(id))
            return;
        // The second write is lost with the cable (the test pulls it).
        if (write && unit == "pulledAfterOneEcho" && n >= 2)
            return;
        store(u, s);
        if (write && unit == "anotherAnswersAtTheEnd" && id == kStrings) {
            const QStringList version = u.versionReply().split(',');
            u.setVersion(version.at(1), "0000BEEF", version.at(3));
        }
    });
    sim.setParamWritesRefused(unit == "refusesTheCount" ? QList<quint16>{kModuleCount} : QList<quint16>());
    const QMap<quint16, quint32> before = sim.params();

    w->boxes.clear();
    QVERIFY(testkit::press(page->scibCommitButton));
    if (unit == "pulledAfterOneEcho") {
        QTRY_VERIFY_WITH_TIMEOUT(*writesSeen >= 2, LinkedWindow::kWaitMs);
        QVERIFY(w->rig.unplug());
    }
    QTRY_VERIFY_WITH_TIMEOUT(!page->scibJobs().committing(), LinkedWindow::kWaitMs);
    if (unit == "accepts" || unit == "refusesTheCount" || unit == "leavesTwoUnanswered")
        QVERIFY(w->settle());

    // What the unit took: the values it stores now that it did not before.
    QStringList taken;
    const QMap<quint16, quint32> after = sim.params();
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        if (before.value(it.key()) != it.value())
            taken << QString::asprintf("0x%04X", unsigned(it.key()));
    // The string count stays one.
    const QStringList everyChange{"0x0100", "0x0C05", "0x0C08", "0x0D29"};

    const QString failed = "SCiB modules configuration has failed.";
    const QString notConfirmed = failed + "\nPlease retry.\n\nThe BMS did not store the module mapping: it did not "
                                          "confirm ";
    const QString stopped = failed + "\n\nThe SCiB module mapping commit stopped: ";
    QString box;
    if (unit == "refusesTheCount") {
        box = notConfirmed + "0x0C05.";
    } else if (unit == "leavesTwoUnanswered") {
        box = notConfirmed + "0x0100, 0x0C08.";
    } else if (unit == "pulledAfterOneEcho") {
        QCOMPARE(taken, QStringList{"0x0D29"});
        box = stopped + QString("the link to the BMS SN %1 was lost.\n\nThe BMS SN %1 confirmed 1 of the 5 values; "
                                "the rest were not sent.").arg(serial);
    } else if (unit == "anotherAnswersAtTheEnd") {
        QCOMPARE(taken, everyChange);
        box = stopped + "another BMS, SN 48879, answers on the port now.";
    }
    QStringList boxes{kConfigModeText};
    if (!box.isEmpty())
        boxes << box;
    // One box at most, after the unit's answers; what follows the ledger's
    // count (what another unit may have taken) is the runner's to say.
    QTRY_COMPARE_WITH_TIMEOUT(w->boxes.size(), boxes.size(), LinkedWindow::kWaitMs);
    QCOMPARE(w->boxes.first(), boxes.first());
    if (!box.isEmpty())
        QVERIFY2(w->boxes.last().startsWith(box), qPrintable(w->boxes.last()));
    if (unit == "anotherAnswersAtTheEnd") {
        // The echoes came before the unit was asked who it is: each of the 5
        // writes it took is counted as confirmed by it or as one the other
        // unit may have taken.
        const QString said = w->boxes.last();
        const QRegularExpressionMatch confirmed =
            QRegularExpression("The BMS SN " + serial + " confirmed (\\d) of the 5 values\\.").match(said);
        const QRegularExpressionMatch other =
            QRegularExpression("The BMS SN 48879 may have taken [^:]*: (\\d) values?\\.").match(said);
        QVERIFY2(confirmed.hasMatch(), qPrintable(said));
        QCOMPARE(confirmed.captured(1).toInt() + (other.hasMatch() ? other.captured(1).toInt() : 0), int(*writesSeen));
        QCOMPARE(int(*writesSeen), 5);
    }
    QCOMPARE(page->scibCommitButton->styleSheet().isEmpty(), box.isEmpty());
    QCOMPARE(int(page->scibTable->cell(0, 0).serial), 20);
    QCOMPARE(int(page->scibTable->cell(0, 0).state), int(ScibUnconfirmed));
    QCOMPARE(int(page->scibTable->cell(0, 1).serial), 1);
    QCOMPARE(int(page->scibTable->cell(0, 1).state), int(box.isEmpty() ? ScibConfirmed : ScibUnconfirmed));
    if (unit == "accepts")
        QCOMPARE(taken, everyChange);
}

// The user logs out while the discovery runs: its end lists the modules but
// leaves both buttons off; logging in again gives them back.
void TestTabScibLink::logoutDuringDiscoveryKeepsCommitOff()
{
    QVERIFY(open());
    w->answer = QMessageBox::Ok;
    QVERIFY(testkit::press(page->scibDiscoverButton));
    QTRY_VERIFY_WITH_TIMEOUT(w->rig.sim.configMode(), LinkedWindow::kWaitMs);
    QVERIFY(testkit::press(page->logoutButton));
    QTRY_COMPARE_WITH_TIMEOUT(page->accessLevel, 0, LinkedWindow::kWaitMs);
    QVERIFY(w->rig.sim.configMode());
    QTRY_VERIFY_WITH_TIMEOUT(page->scibJobs().discoveryDone() && !w->rig.sim.configMode(), kDiscoveryMs);
    QCOMPARE(page->scibList->moduleCount(), 8);
    QVERIFY(!page->scibCommitButton->isEnabled());
    QVERIFY(!page->scibDiscoverButton->isEnabled());
    QVERIFY(w->atLevel(2));
    QVERIFY(page->scibCommitButton->isEnabled());
    QVERIFY(page->scibDiscoverButton->isEnabled());
}

// The unit holds module 3 on string 0. Logging out and in again offers no
// commit before a discovery, and neither button while one runs: a click then
// writes nothing and starts no second search.
void TestTabScibLink::levelChangesKeepTheTabsOwnState()
{
    QVERIFY(open({{kModuleCount, 1}, {0x0D27, 3}, {0x0C67, 0}, {0x0C07, 12}, {kCellCount, 12}, {kStrings, 1}}));
    ControlUnitSim& sim = w->rig.sim;
    QVERIFY(page->scibDiscoverButton->isEnabled());
    QVERIFY(!page->scibCommitButton->isEnabled());
    QVERIFY(w->atLevel(0));
    QVERIFY(w->atLevel(2));
    QVERIFY(page->scibDiscoverButton->isEnabled());
    QVERIFY(!page->scibCommitButton->isEnabled());
    w->boxes.clear();
    sim.clearReceived();
    QVERIFY(testkit::press(page->scibCommitButton));
    QVERIFY(w->settle());
    QCOMPARE(w->boxes, QStringList());
    QCOMPARE(writingSentences(sim).filter(QRegularExpression("^CF2,")), QStringList());

    QVERIFY(testkit::press(page->scibDiscoverButton));
    QTRY_VERIFY_WITH_TIMEOUT(sim.configMode(), LinkedWindow::kWaitMs);
    QVERIFY(w->atLevel(0));
    QVERIFY(w->atLevel(2));
    QVERIFY(!page->scibJobs().discoveryDone());
    QVERIFY(!page->scibDiscoverButton->isEnabled());
    QVERIFY(!page->scibCommitButton->isEnabled());
    w->boxes.clear();
    sim.clearReceived();
    QVERIFY(testkit::press(page->scibDiscoverButton));
    QVERIFY(testkit::press(page->scibCommitButton));
    QVERIFY(w->settle());
    QCOMPARE(w->boxes, QStringList());
    QCOMPARE(writingSentences(sim).filter(QRegularExpression("^CF2,")), QStringList());
    QTRY_VERIFY_WITH_TIMEOUT(page->scibJobs().discoveryDone() && !sim.configMode(), kDiscoveryMs);
    QVERIFY(page->scibDiscoverButton->isEnabled());
    QVERIFY(page->scibCommitButton->isEnabled());
    QCOMPARE(w->rig.unit.bus().scibModules()->pollCount(1), 1);
}

// The unit's records as a commit of two strings leaves them, but naming
// module 2 twice: the load shows the stored mapping, unconfirmed until a
// discovery, the second module 2 marked as a duplicate, and the unit's
// string count.
void TestTabScibLink::storedMappingShownAfterTheLoad()
{
    QVERIFY(open(moduleTwoTwice()));
    ToshibaSCiBConfiguredTable* t = page->scibTable;
    QCOMPARE(t->placedCount(), 8);
    QCOMPARE(t->cell(0, 0).serial, 1u);
    QCOMPARE(int(t->cell(0, 0).cellCount), 12);
    QCOMPARE(t->cell(1, 2).serial, 7u);
    QCOMPARE(int(t->cell(1, 2).cellCount), 9);
    QCOMPARE(t->cell(1, 3).serial, 2u);
    QCOMPARE(int(t->cell(0, 1).state), int(ScibUnconfirmed));
    QCOMPARE(int(t->cell(1, 3).state), int(ScibFailed));
    QCOMPARE(page->scibParallelStringsBox->value(), 2);
    QCOMPARE(page->scibList->moduleCount(), 0);
    QVERIFY(page->scibDiscoverButton->isEnabled());
}

// The unit's mapping names module 2 on string 0 and again on string 1. After
// a discovery the user commits: each record names the string its cell sits
// on in the table, so the unit's strings keep their modules, and the second
// module 2 keeps its mark.
void TestTabScibLink::modulePlacedTwiceIsWrittenWhereEachSits()
{
    QVERIFY(open(moduleTwoTwice()));
    ControlUnitSim& sim = w->rig.sim;
    QVERIFY(discover());
    ToshibaSCiBConfiguredTable* t = page->scibTable;
    QCOMPARE(t->cell(0, 1).serial, 2u);
    QCOMPARE(t->cell(1, 3).serial, 2u);
    QVERIFY(page->scibCommitButton->isEnabled());
    w->boxes.clear();
    QVERIFY(testkit::press(page->scibCommitButton));
    QCOMPARE(w->boxes, QStringList{kConfigModeText});
    QVERIFY(w->settle());
    const QStringList expected{"1/0/12", "2/0/12", "3/0/12", "4/0/12", "5/1/9", "6/1/9", "7/1/9", "2/1/12"};
    QStringList records;
    for (int k = 0; k < 8; ++k)
        records << record(sim, k);
    QCOMPARE(records, expected);
    QCOMPARE(sim.param(kModuleCount), 8u);
    QCOMPARE(sim.param(kCellCount), 87u);
    QCOMPARE(int(t->cell(0, 1).state), int(ScibConfirmed));
    QCOMPARE(int(t->cell(1, 3).state), int(ScibFailed));
}

QTEST_MAIN(TestTabScibLink)
#include "tst_tab_scib_link.moc"
