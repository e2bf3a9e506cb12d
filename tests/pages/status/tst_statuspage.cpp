// The Status page on its own: the frame, the link state, the reactions to the
// unit's kind, configuration values and raw sentences, the master/slave view,
// the cells timer gate and the Debug tab.
#include "CCellsGraph.h"
#include "CellStringLayout.h"
#include "CommunicatorSelector.h"
#include "GroupedCellsGraph.h"
#include "HeldBox.h"
#include "SignalWindowTab.h"
#include "Param.h"
#include "SentenceLoader.h"
#include "StatusFixture.h"
#include "myTabWidget.h"

#include <QCheckBox>
#include <QDataStream>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QSettings>
#include <QShortcut>
#include <QSplitter>
#include <QTabBar>
#include <QTableWidget>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWindow>

// Stands in for the configuration page's signal.
class ConfigStandIn : public QObject
{
    Q_OBJECT
signals:
    // Carries a parameter id and its new value; configReactions connects it straight to
    // StatusPage::slotConfigParamUpdate, so each emit reaches the page the way a configuration
    // change would.
    void sigConfigParamUpdate(int id, uint32_t value);
};

namespace {

QString text(const StatusPage& page, const QString& caption)
{
    QString t = QStringLiteral("<none>");
    page.getStatusValueText(caption, t);
    return t;
}

// The value label of the first value with this caption.
QLabel* valueLabel(const StatusPage& page, const QString& caption)
{
    // Walks statusParamList in order and returns the first match. The result is null when no
    // caption matches, and also when the matching widget is not a QLabel, because qobject_cast
    // fails.
    for (Param* p : page.statusParamList())
        if (p->caption == caption)
            return qobject_cast<QLabel*>(p->widget);
    return nullptr;
}

// Whether anything but the background is drawn in the widget.
bool drawsAnything(QWidget* w)
{
    // Takes the top-left pixel as the background and compares every pixel with it. A widget of one
    // colour counts as drawing nothing. A zero-sized image never enters the loops and also gives
    // false.
    const QImage image = w->grab().toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != image.pixel(0, 0))
                return true;
    return false;
}

// Titles in index order, so a position in the list is the tab's index.
QStringList tabTitles(const myTabWidget* tabs)
{
    QStringList t;
    for (int i = 0; i < tabs->count(); ++i)
        t << tabs->tabText(i);
    return t;
}

// Sets the string count before each string's cell count. For example, setLayout(2, 2) gives four
// cells, which is the count the "Cells Voltages" text in statusValueText depends on.
void setLayout(int strings, int cells)
{
    setCellStringCount(strings);
    for (int s = 0; s < strings; ++s)
        setCellsInString(s, cells);
}

} // namespace

// QtTest runs init before each private slot and cleanup after it, so every test gets its own
// Communicator, handler and fixture.
class TestStatusPage : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void frame();
    void featureFolds();
    void hoverNeverUndocks();
    void linkState_data();
    void linkState();
    void statusValueText();
    void distanceUnit();
    void splitterState();
    void versionReaction_data();
    void versionReaction();
    void lithiumTitanate();
    void configReactions();
    void chargerType();
    void cellTablesFromRawHook();
    void masterSlaveView();
    void masterSlaveTimeOut();
    void cellsGate_data();
    void cellsGate();
    void cellsGateFollowsParameterLoad();
    void cellsCycle_data();
    void cellsCycle();
    void temperatureViews();
    void obsoleteFirmware();
    void debugTab();
    void pollerPointer();

private:
    // A handler whose unit is identified by the line given, as the handshake
    // identifies it.
    struct IdentifiedHandler : Y5ProtocolHandler
    {
        using Y5ProtocolHandler::Y5ProtocolHandler;
        // Feeds the line to the unit with the flag set to true. linkState uses a boot-loader line
        // here to see the page treat the unit as being in boot mode.
        void identify(const QString& line)
        {
            unit_.takeIdentification(line, true);
        }
    };
    // The communicator, handler and fixture are built in init and deleted in cleanup.
    // splitterState also rebuilds fx in the middle of its run.
    Communicator* comm = nullptr;
    IdentifiedHandler* handler = nullptr;
    StatusFixture* fx = nullptr;
};

void TestStatusPage::init()
{
    comm = new Communicator;
    // Built in dependency order: the handler takes the communicator, and the fixture takes both.
    handler = new IdentifiedHandler(comm);
    fx = new StatusFixture(comm, handler);
}

void TestStatusPage::cleanup()
{
    // Deleted in the reverse order of creation, so the fixture goes before the handler and
    // communicator it was built on.
    delete fx;
    delete handler;
    delete comm;
    fx = nullptr;
}

void TestStatusPage::frame()
{
    StatusPage& page = *fx->page;
    // Five tabs are expected. The master/slave page is not among them until a kind-2 unit is
    // identified, as versionReaction shows.
    QCOMPARE(tabTitles(page.tabs()), (QStringList{"General", "Cells", "Sensors", "SOC / SOH", "CAN Devices"}));
    QCOMPARE(page.tabs()->indexOf(page.masterSlavePage()), -1);
    // All QShortcut children are collected and their key strings sorted, so the comparison does
    // not depend on the order the shortcuts were created. Six shortcuts, Ctrl+0 to Ctrl+5, are
    // expected.
    const auto shortcuts = page.findChildren<QShortcut*>();
    QStringList keys;
    for (QShortcut* s : shortcuts)
        keys << s->key().toString();
    keys.sort();
    QCOMPARE(keys, (QStringList{"Ctrl+0", "Ctrl+1", "Ctrl+2", "Ctrl+3", "Ctrl+4", "Ctrl+5"}));
    // Every value is disabled until its first value or a connection.
    for (Param* p : page.statusParamList())
        if (p->widget && p->widget != page.voltageGraph())
            QVERIFY2(!p->widget->isEnabled(), qPrintable(p->caption));
    // The charger-type rows start hidden; the sentences of every tab are bound.
    QVERIFY(!page.isWidgetGroupVisible(0));
    // Groups 0, 1 and 7 are the rows that chargerType switches on by configured value.
    QVERIFY(!page.isWidgetGroupVisible(1));
    QVERIFY(!page.isWidgetGroupVisible(7));
    // These sentence ids must be bound in the fixture's map as soon as the page is built.
    for (const char* n : {"TD1", "ST1", "IN1", "OT1", "CS1", "ID1", "BV1", "CV1", "BC1", "BT1", "BT3", "DT1", "BV2",
                          "BT2", "BT4", "BB1", "BB2", "BB3", "BB4", "CV2", "CG1", "SE1"})
        QVERIFY2(fx->map.contains(QLatin1String(n)), n);
    // These ids must not be bound yet. debugTab shows DB1, DG1 and DG3 bound only once the debug
    // tab and the diagnostics panels are created.
    for (const char* n : {"SE2", "SE3", "SE4", "DG1", "DB1", "MS2"})
        QVERIFY2(!fx->map.contains(QLatin1String(n)), n);
    QVERIFY(page.sohLabel);
    // The one-argument overload returns an empty string for an unknown caption. The two-argument
    // form instead leaves the caller's text alone.
    QCOMPARE(page.getStatusValueText(QStringLiteral("No Such Value")), QString());
}

void TestStatusPage::featureFolds()
{
    StatusPage& page = *fx->page;
    // Finds the group box by its title and returns the box's parent, which is the fold whose
    // visibility is checked. It returns null for an unknown title. Only the first "Time" call
    // guards against null; the later calls dereference directly.
    auto fold = [&page](const QString& title) -> QWidget* {
        for (QGroupBox* box : page.findChildren<QGroupBox*>())
            if (box->title() == title)
                return box->parentWidget();
        return nullptr;
    };
    // A firmware without any of the features: the protection rows go, but the
    // "Time" and "Errors, Protections" folds stay.
    fx->bitmap.features = {};
    // An empty feature set with this version string must hide the protection rows but keep the
    // "Time" and errors folds.
    page.updateFeatureVisibility(QStringLiteral("2.1.4.2"));
    QVERIFY(fold("Time") && !fold("Time")->isHidden());
    QVERIFY(!fold("Errors, Protections")->isHidden());
    QVERIFY(fold("Input Pins Status")->isHidden());
    QVERIFY(fold("Vehicle")->isHidden());
    for (QLabel* l : page.findChildren<QLabel*>())
        if (l->text() == QLatin1String("Protection status:"))
            QVERIFY(l->isHidden());
    // The "Last Error" labels belong to their own fold: a firmware with
    // their features but none of the output pins shows no empty pin fold.
    fx->bitmap.features = {50};
    // With feature 50 alone, "Charging Process" must show while the output pin fold stays hidden.
    page.updateFeatureVisibility(QStringLiteral("2.1.4.2"));
    QVERIFY(fold("Output Pins Status")->isHidden());
    QVERIFY(!fold("Charging Process")->isHidden());
    // With the features the rows come back; the charger-type rows stay hidden.
    fx->bitmap.features = {47, 51, 52, 0};
    // With features 47, 51, 52 and 0, the input and vehicle folds return. Exactly one "Protection
    // status:" label must then be shown.
    page.updateFeatureVisibility(QStringLiteral("2.1.4.2"));
    QVERIFY(!fold("Input Pins Status")->isHidden());
    QVERIFY(!fold("Vehicle")->isHidden());
    QVERIFY(!page.isWidgetGroupVisible(0));
    int shownProtection = 0;
    for (QLabel* l : page.findChildren<QLabel*>())
        if (l->text() == QLatin1String("Protection status:") && !l->isHidden())
            ++shownProtection;
    QCOMPARE(shownProtection, 1);
}

void TestStatusPage::hoverNeverUndocks()
{
    // The tab bar sees mouse moves without a button (hover): only a drag
    // with a button held takes a tab out.
    StatusPage& page = *fx->page;
    // The page is sized and shown so that tabRect and mapToGlobal have real geometry.
    page.resize(900, 600);
    page.show();
    QTabBar* bar = page.tabs()->tabBar();
    bar->setMouseTracking(true); // as the application's style sheet has it, for the hover look
    // Sends a synthetic move directly to the bar. The event's own button is NoButton, as for any
    // move, and the buttons argument gives the set held during it.
    auto move = [bar](QPoint p, Qt::MouseButtons buttons) {
        QMouseEvent e(QEvent::MouseMove, p, bar->mapToGlobal(p), Qt::NoButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(bar, &e);
    };
    const QPoint start = bar->tabRect(0).center();
    // Hover moves of 100 and 200 pixels with no button held must leave tab 0 docked.
    move(start + QPoint(100, 0), Qt::NoButton);
    move(start + QPoint(200, 30), Qt::NoButton);
    QVERIFY(page.tabs()->isTabDocked(0));
    // A press on the tab followed by a 40-pixel move with the left button held must undock it.
    QMouseEvent press(QEvent::MouseButtonPress, start, bar->mapToGlobal(start), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &press);
    move(start + QPoint(0, 40), Qt::LeftButton);
    QVERIFY(!page.tabs()->isTabDocked(0));
    QMouseEvent release(QEvent::MouseButtonRelease, start, bar->mapToGlobal(start), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &release);
    // Closing the tab's window redocks the tab. QTRY polls the event loop until that is seen.
    page.tabs()->closeTabWindow(0);
    QTRY_VERIFY(page.tabs()->isTabDocked(0));
}

void TestStatusPage::linkState_data()
{
    QTest::addColumn<bool>("bootMode");
    QTest::newRow("firmware") << false;
    QTest::newRow("boot mode") << true;
}

void TestStatusPage::linkState()
{
    // Runs once per row: with the unit unidentified, and with a boot-loader identification.
    QFETCH(bool, bootMode);
    StatusPage& page = *fx->page;
    if (bootMode)
        handler->identify("VR1,BMS1,FFFFFFFF,boot1.0.3");
    // Dispatched through the fixture's map as an incoming sentence would be. The same line reads
    // "3.25" for Max Voltage in lithiumTitanate too.
    fx->map.dispatch(QStringLiteral("BV1,40,7A,7D,7B,14A0"));
    QCOMPARE(text(page, "Max Voltage"), QStringLiteral("3.25"));

    // Going unlinked must clear the value text and disable every value widget.
    page.connectionStatusChanged(false);
    QCOMPARE(text(page, "Max Voltage"), QString());
    for (Param* p : page.statusParamList())
        if (p->widget)
            QVERIFY(!p->widget->isEnabled());

    // A value not come yet from the linked unit says it is coming, beside
    // its unit; unlinked, nothing stands there.
    QLabel* soc = valueLabel(page, QStringLiteral("SOC"));
    QVERIFY(soc && soc->text().isEmpty());
    QVERIFY(!drawsAnything(soc));
    page.connectionStatusChanged(true);
    for (Param* p : page.statusParamList())
        if (p->widget)
            QCOMPARE(p->widget->isEnabled(), !bootMode);
    QVERIFY(soc->text().isEmpty());
    QVERIFY(drawsAnything(soc));
    page.connectionStatusChanged(false);
    QVERIFY(!drawsAnything(soc));
    // The sentence loader goes away after the disconnect, possibly only through the event loop, so
    // QTRY waits for it.
    QTRY_VERIFY(!page.currentSentenceLoader());
}

void TestStatusPage::statusValueText()
{
    StatusPage& page = *fx->page;
    // Pre-filled so the check can see that an unknown caption leaves the out-parameter untouched.
    QString t = QStringLiteral("unchanged");
    page.getStatusValueText(QStringLiteral("No Such Value"), t);
    QCOMPARE(t, QStringLiteral("unchanged"));
    fx->map.dispatch(QStringLiteral("CV1,14A0,FF83"));
    QCOMPARE(text(page, "Current"), QStringLiteral("-12.5")); // the pack current, not a sensor's
    // A cell graph: one number and one blank per cell.
    setLayout(2, 2);
    fx->map.dispatch(QStringLiteral("BV2,0,0,0,7D82"));
    fx->map.dispatch(QStringLiteral("BV2,1,2,0,FF80"));
    // The cell texts are appended to what the caller passed. That is why the result keeps the
    // leading ">" and then has four values, each followed by one blank.
    QString cells = QStringLiteral(">");
    page.getStatusValueText(QStringLiteral("Cells Voltages"), cells);
    QCOMPARE(cells, QStringLiteral(">3.25 3.3 -11000 3.28 "));
}

void TestStatusPage::distanceUnit()
{
    StatusPage& page = *fx->page;
    // Counts labels whose text equals the given text exactly. Each bool comparison adds 0 or 1.
    auto unitLabels = [&page](const QString& text) {
        int n = 0;
        for (QLabel* l : page.findChildren<QLabel*>())
            n += l->text() == text;
        return n;
    };
    // With no unit set, the speed label reads "/h" and the three energy labels read "Wh/".
    QCOMPARE(unitLabels(QStringLiteral("/h")), 1);
    QCOMPARE(unitLabels(QStringLiteral("Wh/")), 3);
    // Setting "km" must give one km/h label, three Wh/km labels and five plain km labels.
    page.setDistanceUnit(QStringLiteral("km"));
    QCOMPARE(unitLabels(QStringLiteral("km/h")), 1);
    QCOMPARE(unitLabels(QStringLiteral("Wh/km")), 3);
    QCOMPARE(unitLabels(QStringLiteral("km")), 5);
    // The other path: the global unit plus the slot. The global is cleared at the end so later
    // tests start without a unit.
    g_distanceUnit = QStringLiteral("mi");
    page.slotDistanceUnitChanged();
    QCOMPARE(unitLabels(QStringLiteral("mi/h")), 1);
    g_distanceUnit.clear();
}

void TestStatusPage::splitterState()
{
    // The Cells tab, chosen by a click on its tab; its panes' handle dragged.
    StatusPage& page = *fx->page;
    page.resize(800, 700);
    page.show();
    // Waiting for exposure is needed for the window-level mouse events below to reach the widgets.
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QTabBar* bar = page.tabs()->tabBar();
    const int cells = tabTitles(page.tabs()).indexOf(QStringLiteral("Cells"));
    // Selects the Cells tab by clicking the centre of its tab rectangle, as a user would.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(cells).center());
    QSplitter* splitter = page.cellsSplitter();
    // The splitter becomes visible only after the tab switch is processed, hence QTRY.
    QTRY_VERIFY(splitter->isVisible());
    const int before = splitter->sizes().value(0);
    // Through the window, as the pointer does: the move carries the held button.
    QWindow* window = page.windowHandle();
    // The handle's centre is mapped into page coordinates. The page is the top-level widget, so
    // these are also the window's coordinates.
    const QPoint grip = splitter->handle(1)->mapTo(&page, splitter->handle(1)->rect().center());
    QTest::mousePress(window, Qt::LeftButton, {}, grip);
    QTest::mouseMove(window, grip + QPoint(0, 60));
    QTest::mouseRelease(window, Qt::LeftButton, {}, grip + QPoint(0, 60));
    const int dragged = splitter->sizes().value(0);
    // On failure the message shows the first pane's size before and after the drag.
    QVERIFY2(dragged > before, qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(dragged)));
    // The stored "GraphSplitterSize" value must hold exactly the splitter's saveState bytes.
    const QByteArray saved = QSettings().value(QStringLiteral("GraphSplitterSize")).toByteArray();
    QCOMPARE(saved, splitter->saveState());
    // A new page restores it.
    delete fx;
    // A fresh fixture builds a new page, which reads the stored state back.
    fx = new StatusFixture(comm, handler);
    // The state holds the sizes; those that fit the sections' minimums stay.
    auto firstSize = [](const QByteArray& state) {
        QDataStream in(state);
        qint32 marker = 0, version = 0;
        QList<int> sizes;
        in >> marker >> version >> sizes;
        return sizes.value(0);
    };
    QCOMPARE(firstSize(fx->page->cellsSplitter()->saveState()), dragged);
}

// Lets QList<int> be used as a data column type for cellsCycle's "steps".
Q_DECLARE_METATYPE(QList<int>)

void TestStatusPage::versionReaction_data()
{
    // Each row gives the identification lines sent in order, the expected kind, and whether the
    // master/slave tab is in the tab widget.
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("tabShown");
    QTest::newRow("BMS2 2.1") << QStringList{"VR1,BMS2,0001E240,2.1.4.2"} << 2 << true;
    QTest::newRow("BMS3") << QStringList{"VR1,BMS3,0001E240,2.1.0"} << 2 << true;
    // BMS1, and BMS2 at 2.0.19, are both expected as kind 1 without the tab. BMS3 at 2.1.0 is kind
    // 2.
    QTest::newRow("BMS1") << QStringList{"VR1,BMS1,0001E240,2.1.4.2"} << 1 << false;
    QTest::newRow("BMS2 2.0") << QStringList{"VR1,BMS2,0001E240,2.0.19"} << 1 << false;
    // Once a kind is known, a later line does not change it: BMS2 followed by BMS1 stays kind 2.
    QTest::newRow("first line wins") << QStringList{"VR1,BMS2,1,2.1", "VR1,BMS1,1,2.1"} << 2 << true;
    // An unrecognised unit type leaves the kind unknown, so the following BMS2 line still decides
    // it.
    QTest::newRow("unknown then BMS2") << QStringList{"VR1,LED,1,2.1", "VR1,BMS2,1,2.1"} << 2 << true;
}

void TestStatusPage::versionReaction()
{
    QFETCH(QStringList, lines);
    StatusPage& page = *fx->page;
    for (const QString& l : lines)
        page.slotReceivedVersionString(l);
    QTEST(int(page.kind()), "kind");
    QTEST(page.tabs()->indexOf(page.masterSlavePage()) >= 0, "tabShown");
    // A new connection examines the kind again: a BMS1 unit loses the tab.
    page.connectionStatusChanged(false);
    QVERIFY(!page.kindKnown());
    page.slotReceivedVersionString(QStringLiteral("VR1,BMS1,0001E240,2.1.4.2"));
    QCOMPARE(page.tabs()->indexOf(page.masterSlavePage()), -1);
}

void TestStatusPage::lithiumTitanate()
{
    StatusPage& page = *fx->page;
    fx->map.dispatch(QStringLiteral("BV1,40,7A,7D,7B,14A0"));
    QCOMPARE(text(page, "Max Voltage"), QStringLiteral("3.25"));
    // The "_SCiB" version suffix shifts cell readings. The same BV1 line reads 3.25 before and
    // 2.25 after, one volt lower.
    page.processSentence(QStringLiteral("VR1,BMS2,0001E240,2.1.4_SCiB"));
    fx->map.dispatch(QStringLiteral("BV1,40,7A,7D,7B,14A0"));
    QCOMPARE(text(page, "Max Voltage"), QStringLiteral("2.25"));
    // Total Voltage stays 52.80 with or without the suffix.
    QCOMPARE(text(page, "Total Voltage"), QStringLiteral("52.80")); // offset 0: untouched
    // With the suffix the voltage graph's range moves from 2-5 to 1-4, the same one-volt shift.
    QCOMPARE(page.voltageGraph()->rangeMin, 1.0f);
    QCOMPARE(page.voltageGraph()->rangeMax, 4.0f);
    // A repeated suffixed line must not shift the values a second time. The balancing threshold
    // below reads 2.35 V, not a further volt lower.
    page.processSentence(QStringLiteral("VR1,BMS2,0001E240,2.1.4_SCiB")); // idempotent
    fx->map.dispatch(QStringLiteral("BB1,40,0,0,0,0,87"));
    QCOMPARE(text(page, "Balancing Threshold"), QStringLiteral("2.35 V"));
    // A plain version line undoes the shift: back to 3.25 and the 2-5 range.
    page.processSentence(QStringLiteral("VR1,BMS2,0001E240,2.1.4"));
    fx->map.dispatch(QStringLiteral("BV1,40,7A,7D,7B,14A0"));
    QCOMPARE(text(page, "Max Voltage"), QStringLiteral("3.25"));
    QCOMPARE(page.voltageGraph()->rangeMin, 2.0f);
    QCOMPARE(page.voltageGraph()->rangeMax, 5.0f);
}

void TestStatusPage::configReactions()
{
    StatusPage& page = *fx->page;
    ConfigStandIn config;
    connect(&config, &ConfigStandIn::sigConfigParamUpdate, &page, &StatusPage::slotConfigParamUpdate);
    // The cells poll period starts at 1000.
    QCOMPARE(page.cellsPollPeriod(), uint16_t(1000));
    // Id 0x0010 sets the cells poll period. The test expects 5 for the value 3, and for 0x10020
    // only the low 16 bits, 0x20, to remain in the uint16_t.
    emit config.sigConfigParamUpdate(0x0010, 3);
    QCOMPARE(page.cellsPollPeriod(), uint16_t(5));
    emit config.sigConfigParamUpdate(0x0010, 0x10020);
    QCOMPARE(page.cellsPollPeriod(), uint16_t(0x20));
    // Id 0x1E00 sets the id used in the master/slave CN1 frame, written as eight hex digits: 0x1A
    // gives "CN1,0000001A".
    emit config.sigConfigParamUpdate(0x1E00, 0x1A);
    QCOMPARE(page.masterSlaveFrame(), QStringLiteral("CN1,0000001A"));
    emit config.sigConfigParamUpdate(0x9999, 1); // not followed

    // Master/slave operation on a kind-2 unit: active, tab enabled, timer on.
    page.slotReceivedVersionString(QStringLiteral("VR1,BMS2,1,2.1.4.2"));
    const int tab = page.tabs()->indexOf(page.masterSlavePage());
    QVERIFY(tab >= 0);
    fx->bitmap.features = {75};
    // With feature 75, the value 0x04804200 must turn master/slave operation on with its extended
    // columns. The tab is enabled, the poll timer runs at 500 ms and column 15 shows.
    emit config.sigConfigParamUpdate(0x1600, 0x04804200);
    QVERIFY(page.isMasterSlaveActive());
    QVERIFY(page.hasMasterSlaveExtColumns());
    QVERIFY(page.tabs()->isTabEnabled(tab));
    QVERIFY(page.masterSlavePollTimer()->isActive());
    QCOMPARE(page.masterSlavePollTimer()->interval(), 500);
    QVERIFY(!page.masterSlaveTableWidget()->isColumnHidden(15));
    // The value 0x00004200 turns it off: the tab is disabled, the timer stops and column 15 hides.
    emit config.sigConfigParamUpdate(0x1600, 0x00004200);
    QVERIFY(!page.isMasterSlaveActive());
    QVERIFY(!page.tabs()->isTabEnabled(tab));
    QVERIFY(!page.masterSlavePollTimer()->isActive());
    QVERIFY(page.masterSlaveTableWidget()->isColumnHidden(15));

    // A kind-1 unit stops the timer but leaves the tab's state alone.
    emit config.sigConfigParamUpdate(0x1600, 0x00804200);
    QVERIFY(page.masterSlavePollTimer()->isActive());
    // After reconnecting as a BMS1 unit, the same value must leave operation off and the timer
    // stopped.
    page.connectionStatusChanged(false);
    page.slotReceivedVersionString(QStringLiteral("VR1,BMS1,1,2.1.4.2"));
    emit config.sigConfigParamUpdate(0x1600, 0x00804200);
    QVERIFY(!page.isMasterSlaveActive());
    QVERIFY(!page.masterSlavePollTimer()->isActive());
    QTRY_VERIFY(!page.currentSentenceLoader());
}

void TestStatusPage::chargerType()
{
    StatusPage& page = *fx->page;
    // Id 0x1800 picks the charger-type rows only when feature 17 is present. Without it, value 5
    // shows nothing.
    page.slotConfigParamUpdate(0x1800, 5); // feature 17 unsupported: nothing
    QVERIFY(!page.isWidgetGroupVisible(0));
    fx->bitmap.features = {17};
    // Each value shows at most one group and hides the others: 5 shows group 0, 6 shows group 1, 8
    // shows group 7, and 7 shows none.
    page.slotConfigParamUpdate(0x1800, 5);
    QVERIFY(page.isWidgetGroupVisible(0));
    QVERIFY(!page.isWidgetGroupVisible(1));
    page.slotConfigParamUpdate(0x1800, 6);
    QVERIFY(!page.isWidgetGroupVisible(0));
    QVERIFY(page.isWidgetGroupVisible(1));
    page.slotConfigParamUpdate(0x1800, 8);
    QVERIFY(page.isWidgetGroupVisible(7));
    QVERIFY(!page.isWidgetGroupVisible(1));
    page.slotConfigParamUpdate(0x1800, 7);
    QVERIFY(!page.isWidgetGroupVisible(0) && !page.isWidgetGroupVisible(1) && !page.isWidgetGroupVisible(7));
}

void TestStatusPage::cellTablesFromRawHook()
{
    StatusPage& page = *fx->page;
    // Two strings of sixteen cells, so the indexes used below fall inside the layout.
    setLayout(2, 16);
    // The wire-break table is read through free functions, not through the page, so it is cleared
    // first. That way only this test's lines count.
    clearWireBreakMap();
    // The expected result fills modules 3 and 4 of string 0 with 101 and 102.
    page.processSentence(QStringLiteral("CMV1,0,3,2,6566"));
    QCOMPARE(cellModuleVersionRaw(0, 3), 101);
    QCOMPARE(cellModuleVersionRaw(0, 4), 102);
    page.processSentence(QStringLiteral("BW1,1,40,0,8"));
    QCOMPARE(wireBreakWord(1, 2), 8u);
    // A BW1 line whose fields are all empty resets the word set by the previous line to 0.
    page.processSentence(QStringLiteral("BW1,,,,,,"));
    QCOMPARE(wireBreakWord(1, 2), 0u);

    // Malformed and hostile lines leave the tables as they were.
    QTest::ignoreMessage(QtDebugMsg, "Fields in CMV1 4");
    // A CMV1 line with only four fields must leave module 5 at 255, as it was.
    page.processSentence(QStringLiteral("CMV1,0,5,2"));
    QCOMPARE(cellModuleVersionRaw(0, 5), 255);
    QTest::ignoreMessage(QtDebugMsg, "BW1,1");
    QTest::ignoreMessage(QtDebugMsg, "Fields in BW1 2");
    page.processSentence(QStringLiteral("BW1,1"));
    // A payload of 600 characters, out-of-range indexes, and too many fields must not change the
    // tables outside what is checked.
    page.processSentence(QStringLiteral("CMV1,0,FF,FFFF,") + QString(600, QLatin1Char('6')));
    page.processSentence(QStringLiteral("BW1,1F,FFFF,0,FFFFFFFF,FFFFFFFF"));
    page.processSentence(QStringLiteral("BW1,1,E0,0,1,2,3"));
    QCOMPARE(wireBreakWord(1, 7), 1u);

    // The versions of the last string end the "CMV1" retries.
    page.connectionStatusChanged(true);
    // Linked, with a cells poll period set, a hand-driven tick sends one module-version request.
    // The tick is invoked by name because the slot is not callable from here.
    page.slotConfigParamUpdate(0x0010, 5);
    QMetaObject::invokeMethod(&page, "slotCellsTimerTimeoutEvent");
    QCOMPARE(page.moduleVersionRequestCount(), 1);
    // A reply for string 0 is not the last string of the two, so the request count stays at 1. The
    // reply for string 1 ends the retries and resets it to 0.
    page.processSentence(QStringLiteral("CMV1,0,0,1,66"));
    QCOMPARE(page.moduleVersionRequestCount(), 1);
    page.processSentence(QStringLiteral("CMV1,1,10,1,66"));
    QCOMPARE(page.moduleVersionRequestCount(), 0);
    page.connectionStatusChanged(false);
    QTRY_VERIFY(!page.currentSentenceLoader());
}

void TestStatusPage::masterSlaveView()
{
    StatusPage& page = *fx->page;
    QTableWidget* t = page.masterSlaveTableWidget();
    // A full MS2 row, used both before and after master/slave operation is switched on.
    const QString full = QStringLiteral("MS2,2,1,1,1F4,a0,3,1,10E1,96,97,98,7D,7E,7F,FF,80,0,7D,0,FF,19,96,3039");
    // Nothing is decoded while master/slave operation is off.
    page.processSentence(full);
    QCOMPARE(t->item(1, 0)->text(), QString());

    page.slotReceivedVersionString(QStringLiteral("VR1,BMS2,1,2.1.4.2"));
    page.slotConfigParamUpdate(0x1600, 0x00804200);
    // A line with a single comma is not decoded, so row 0 stays hidden.
    page.processSentence(QStringLiteral("MS2,3")); // one comma: not decoded
    QVERIFY(t->isRowHidden(0));
    // The full row fills table row 1, shows rows 0 and 1, and keeps row 2 hidden. Its fields come
    // out as "500", "0xA0" and "3.50 V".
    page.processSentence(full);
    QVERIFY(!t->isRowHidden(0) && !t->isRowHidden(1) && t->isRowHidden(2));
    QCOMPARE(t->item(1, 0)->text(), QStringLiteral("500"));
    QCOMPARE(t->item(1, 2)->text(), QStringLiteral("0xA0"));
    QCOMPARE(t->item(1, 6)->text(), QStringLiteral("3.50 V"));
    QVERIFY(!t->isColumnHidden(14));
    // Column 15 stays hidden because 0x00804200 does not turn the extended columns on.
    QVERIFY(t->isColumnHidden(15)); // no extended columns configured

    // A short row hides columns 5-20 and leaves them as they were.
    page.processSentence(QStringLiteral("MS2,2,1,2,1F5,a0,3,0"));
    QVERIFY(t->isColumnHidden(5));
    QCOMPARE(t->item(1, 1)->text(), QStringLiteral("Slave"));
    QCOMPARE(t->item(1, 6)->text(), QStringLiteral("3.50 V"));
    // A row outside the table changes only the visible rows.
    page.processSentence(QStringLiteral("MS2,0,20,1,1,1,1,1"));
    QVERIFY(t->isRowHidden(1));

    // The network frame of the configured id.
    page.processSentence(QStringLiteral("CN1,19B4FFFF,1,0,8,0140E20100000100"));
    QCOMPARE(page.splitterSerialLabel()->text(), QStringLiteral("123456"));
    QCOMPARE(page.networkStateLabel()->text(), QStringLiteral("Network OK"));
    QCOMPARE(page.roleLabel()->text(), QStringLiteral("BMS master"));
    // Once the configured id changes, frames under the old id are ignored and the serial stays
    // "123456". A frame with the new id updates it to "1" and "Common bus fail".
    page.slotConfigParamUpdate(0x1E00, 0x19B40000);
    page.processSentence(QStringLiteral("CN1,19B4FFFF,1,0,8,0101000000020000"));
    QCOMPARE(page.splitterSerialLabel()->text(), QStringLiteral("123456"));
    page.processSentence(QStringLiteral("CN1,19B40000,1,0,8,0101000000020000"));
    QCOMPARE(page.splitterSerialLabel()->text(), QStringLiteral("1"));
    QCOMPARE(page.networkStateLabel()->text(), QStringLiteral("Common bus fail"));
}

void TestStatusPage::masterSlaveTimeOut()
{
    StatusPage& page = *fx->page;
    QTableWidget* t = page.masterSlaveTableWidget();
    page.slotReceivedVersionString(QStringLiteral("VR1,BMS2,1,2.1.4.2"));
    page.slotConfigParamUpdate(0x1600, 0x00804200);
    // The timer is stopped so each timeout runs only when the test calls it.
    page.masterSlavePollTimer()->stop(); // ticks by hand
    auto tick = [&page]() { QMetaObject::invokeMethod(&page, "slotMasterSlaveTimerTimeoutEvent"); };
    page.processSentence(QStringLiteral("MS2,1,0,1,1F4,a0,3,1"));
    page.processSentence(QStringLiteral("CN1,19B4FFFF,1,0,8,0140E20100000100"));
    // Four ticks after a row, the row still holds its value.
    for (int i = 0; i < 4; ++i)
        tick();
    QCOMPARE(t->item(0, 0)->text(), QStringLiteral("500"));
    // A frame of another kind does not restart the summary's time-out.
    page.processSentence(QStringLiteral("CN1,19B4FFFF,1,0,8,0240E20100000100"));
    tick();
    QCOMPARE(t->item(0, 0)->text(), QString());
    QVERIFY(t->isRowHidden(0));
    QCOMPARE(page.splitterSerialLabel()->text(), QString());
    // The next row shows the table again; the time-out base lengthens the wait.
    page.slotConfigParamUpdate(0x0111, 2);
    page.processSentence(QStringLiteral("MS2,1,0,1,1F4,a0,3,1"));
    QVERIFY(!t->isRowHidden(0));
    for (int i = 0; i < 6; ++i)
        tick();
    QCOMPARE(t->item(0, 0)->text(), QStringLiteral("500"));
    tick();
    QCOMPARE(t->item(0, 0)->text(), QString());
}

void TestStatusPage::cellsGate_data()
{
    // "page" is the index passed to slotCurrentPageChanged. Running rows with page 0 treat 0 as
    // the Status page.
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("tab");       // page index of the tab made current
    QTest::addColumn<int>("undock");    // page index undocked first, -1 none
    QTest::addColumn<bool>("loading");
    QTest::addColumn<bool>("running");
    QTest::newRow("Cells tab shown") << 0 << 1 << -1 << false << true;
    QTest::newRow("General tab shown") << 0 << 0 << -1 << false << false;
    QTest::newRow("other page") << 2 << 1 << -1 << false << false;
    QTest::newRow("parameter load") << 0 << 1 << -1 << true << false;
    // An undocked Cells tab keeps the timer running even when another page is current.
    QTest::newRow("Cells undocked, other page") << 3 << 0 << 1 << false << true;
    // With General undocked, the remaining tabs move down one, so Cells is at index 0.
    QTest::newRow("General undocked, Cells at index 0") << 0 << 1 << 0 << false << true;
}

void TestStatusPage::cellsGate()
{
    QFETCH(int, page);
    QFETCH(int, tab);
    QFETCH(int, undock);
    QFETCH(bool, loading);
    StatusPage& p = *fx->page;
    // A poll period of 5 is expected to run the timer at 500 ms.
    p.slotConfigParamUpdate(0x0010, 5);
    myTabWidget* tabs = p.tabs();
    if (undock >= 0) {
        tabs->setCurrentIndex(undock);
        tabs->undockCurrentTab(30);
        QVERIFY(!tabs->isTabDocked(undock));
    }
    // If tab 0 is undocked, every later tab's index drops by one, so Cells sits at tab - 1.
    const int cellsIndex = tabs->isTabDocked(0) ? tab : tab - 1;
    if (tabs->isTabDocked(tab))
        tabs->setCurrentIndex(cellsIndex);
    // The fixture's flag plays the configuration page's parameter-load state. Loading must keep
    // the timer stopped.
    fx->loading = loading;
    p.slotCurrentPageChanged(page);
    QTEST(p.cellsPollTimer()->isActive(), "running");
    if (p.cellsPollTimer()->isActive())
        QCOMPARE(p.cellsPollTimer()->interval(), 500);
    // Redocks the tab so the next row starts with all tabs in place.
    if (undock >= 0)
        tabs->closeTabWindow(undock);
}

void TestStatusPage::cellsGateFollowsParameterLoad()
{
    StatusPage& p = *fx->page;
    // With the Cells tab current on page 0, the timer runs. Each loading change passed through the
    // slot stops it or restarts it.
    p.tabs()->setCurrentIndex(1);
    p.slotCurrentPageChanged(0);
    QVERIFY(p.cellsPollTimer()->isActive());
    fx->loading = true;
    p.slotParametersLoadingChanged();
    QVERIFY(!p.cellsPollTimer()->isActive());
    fx->loading = false;
    p.slotParametersLoadingChanged();
    QVERIFY(p.cellsPollTimer()->isActive());
    // The last page shown counts, not the Status page.
    p.slotCurrentPageChanged(2);
    p.slotParametersLoadingChanged();
    QVERIFY(!p.cellsPollTimer()->isActive());

    // Without any signal from the configuration page the flag is watched.
    p.slotCurrentPageChanged(0);
    QVERIFY(p.cellsPollTimer()->isActive());
    fx->loading = true;
    // With no slot call at all, the flag's change must still be picked up within a second.
    QTRY_VERIFY_WITH_TIMEOUT(!p.cellsPollTimer()->isActive(), 1000);
    fx->loading = false;
    QTRY_VERIFY_WITH_TIMEOUT(p.cellsPollTimer()->isActive(), 1000);
}

void TestStatusPage::cellsCycle_data()
{
    // Each row lists the step expected after each tick. The base cycle has five steps (0 to 4),
    // feature 34 adds the BT4 step, and extended columns add BB4. After the last step the cycle
    // returns to 0.
    QTest::addColumn<bool>("feature34");
    QTest::addColumn<bool>("extColumns");
    QTest::addColumn<QList<int>>("steps"); // the step after each tick
    QTest::newRow("CMV1 BW1 BV2 BT2 BB2") << false << false << QList<int>{1, 2, 3, 4, 0, 1};
    QTest::newRow("... BT4") << true << false << QList<int>{1, 2, 3, 4, 5, 0, 1};
    QTest::newRow("... BT4 BB4") << true << true << QList<int>{1, 2, 3, 4, 5, 6, 0, 1};
}

void TestStatusPage::cellsCycle()
{
    QFETCH(bool, feature34);
    QFETCH(bool, extColumns);
    QFETCH(QList<int>, steps);
    StatusPage& p = *fx->page;
    fx->bitmap.features = {75};
    if (feature34)
        fx->bitmap.features.insert(34);
    p.slotReceivedVersionString(QStringLiteral("VR1,BMS2,1,2.1.4.2"));
    p.slotConfigParamUpdate(0x1600, extColumns ? 0x04804200 : 0x00804200);
    QCOMPARE(p.hasMasterSlaveExtColumns(), extColumns);
    auto tick = [&p]() { QMetaObject::invokeMethod(&p, "slotCellsTimerTimeoutEvent"); };
    // With the link down a tick sends nothing and the cycle stays.
    tick();
    QCOMPARE(p.cellsCycleStep(), 0);
    p.connectionStatusChanged(true);
    for (int expected : steps) {
        tick();
        QCOMPARE(p.cellsCycleStep(), expected);
    }
    // "CMV1" is given up after five requests without the last string's reply.
    for (int i = 0; i < 40; ++i)
        tick();
    QCOMPARE(p.moduleVersionRequestCount(), 5);
    // In this layout a reply for string 0 ends the retries and resets the count. After a
    // disconnect, a tick must not start them again.
    p.processSentence(QStringLiteral("CMV1,0,0,1,66"));
    QCOMPARE(p.moduleVersionRequestCount(), 0);
    p.connectionStatusChanged(false);
    tick();
    QCOMPARE(p.moduleVersionRequestCount(), 0);
    QTRY_VERIFY(!p.currentSentenceLoader());
}

void TestStatusPage::temperatureViews()
{
    StatusPage& p = *fx->page;
    setLayout(1, 2);
    // Group 2 is shown once the grouped temperature view is enabled.
    p.groupedTemperatures()->setEnabled(true);
    QVERIFY(p.isWidgetGroupVisible(2));
    fx->map.dispatch(QStringLiteral("BT4,0,0,0,7D7D"));
    // Without feature 34, a BT4 line does not switch the views.
    QVERIFY(p.isWidgetGroupVisible(2)); // no feature 34
    fx->bitmap.features = {34};
    // With feature 34, a BT4 line with values switches to group 3. A line with FFFF in place of
    // the values switches back to group 2.
    fx->map.dispatch(QStringLiteral("BT4,0,0,0,7D7D"));
    QVERIFY(!p.isWidgetGroupVisible(2));
    QVERIFY(p.isWidgetGroupVisible(3));
    fx->map.dispatch(QStringLiteral("BT4,0,0,0,FFFF"));
    QVERIFY(p.isWidgetGroupVisible(2));
    QVERIFY(!p.isWidgetGroupVisible(3));
}

void TestStatusPage::obsoleteFirmware()
{
    StatusPage& p = *fx->page;
    int closes = 0;
    bool answeredAtClose = false;
    StatusPage::Hooks h;
    // The hook answers No after its hold.
    h.askObsoleteFirmware = []() {
        testkit::holdLikeABox();
        return false;
    };
    // Records whether the handler was already answered when the window close was asked. This shows
    // the transport is released before the close.
    h.closeMainWindow = [&]() {
        ++closes;
        answeredAtClose = handler->obsoleteAnswered;
        return false; // the user cancels "Quit"
    };
    p.setHooks(h);
    // Answering No must try to close the main window once and must leave the version not accepted.
    p.slotObsoleteVersionDialog();
    QCOMPARE(closes, 1);
    QVERIFY(answeredAtClose); // the waiting transport is released first
    QVERIFY(!handler->obsoleteAccepted);

    // Yes: accepted, the window stays.
    handler->obsoleteAnswered = false;
    h.askObsoleteFirmware = []() {
        testkit::holdLikeABox();
        return true;
    };
    // Answering Yes must accept the version and must not ask for a close; the close count stays at
    // 1.
    h.closeMainWindow = [&]() { ++closes; return true; };
    p.setHooks(h);
    p.slotObsoleteVersionDialog();
    QVERIFY(handler->obsoleteAccepted);
    QVERIFY(handler->obsoleteAnswered);
    QCOMPARE(closes, 1);
}

void TestStatusPage::debugTab()
{
    StatusPage& p = *fx->page;
    // Log text written before the debug tab exists must not appear later. processEvents lets any
    // queued write run.
    p.writeLog(QStringLiteral("ignored\n")); // no log window yet
    QCoreApplication::processEvents();
    // Created without a parent, so unique_ptr owns the tab and deletes it at the end.
    std::unique_ptr<QWidget> tab(p.createDebugTab(nullptr));
    // Creating the debug tab binds DB1 in the fixture's map.
    QVERIFY(fx->map.contains(QStringLiteral("DB1")));
    p.writeLog(QStringLiteral("line one\n"));
    QCoreApplication::processEvents();
    QCOMPARE(p.debugLogWindow()->toPlainText(), QStringLiteral("line one\n"));
    // With the log box unchecked, further writes are dropped.
    p.logActiveCheckBox()->setChecked(false);
    p.writeLog(QStringLiteral("line two\n"));
    QCoreApplication::processEvents();
    QCOMPARE(p.debugLogWindow()->toPlainText(), QStringLiteral("line one\n"));

    fx->map.dispatch(QStringLiteral("DB1,hello"));
    QVERIFY(p.debugWindow()->toPlainText().contains(QLatin1String("hello")));
    // The "Debug" caption reads back the whole debug window text.
    QCOMPARE(text(p, "Debug"), p.debugWindow()->toPlainText());
    // Each click toggles the window's "blocked" property.
    p.debugActiveCheckBox()->click();
    QCOMPARE(p.debugWindow()->property("blocked").toBool(), true);
    p.debugActiveCheckBox()->click();
    QCOMPARE(p.debugWindow()->property("blocked").toBool(), false);
    // Building both diagnostics panels binds DG1 through DG3.
    QVERIFY(p.createCanDriverDiagnosticsPanel(45));
    QVERIFY(p.createCanDriverResponseDiagnosticsPanel(45));
    QVERIFY(fx->map.contains(QStringLiteral("DG1")) && fx->map.contains(QStringLiteral("DG3")));
    // The last field, hex 1F, reads as decimal 31 under that caption.
    fx->map.dispatch(QStringLiteral("DG2,0,0,0,0,0,0,0,1F"));
    QCOMPARE(text(p, "diagSRespReceivedOKResponse_"), QStringLiteral("31"));
}

void TestStatusPage::pollerPointer()
{
    StatusPage& p = *fx->page;
    // A poller of an earlier connection that ends late never clears the
    // pointer to the newest one.
    p.connectionStatusChanged(true);
    // A connection starts a loader. A reconnect must start a different one.
    SentenceLoader* first = p.currentSentenceLoader();
    QVERIFY(first);
    p.connectionStatusChanged(false);
    p.connectionStatusChanged(true);
    SentenceLoader* second = p.currentSentenceLoader();
    QVERIFY(second && second != first);
    // The wait gives the first loader's late end time to run. It must not clear the pointer to the
    // second, which stays active.
    QTest::qWait(400);
    QCOMPARE(p.currentSentenceLoader(), second);
    QVERIFY(second->isActive());
    p.connectionStatusChanged(false);
    QTRY_VERIFY(!p.currentSentenceLoader());
    // Active polling while connected and no poller running starts one.
    p.connectionStatusChanged(true);
    p.connectionStatusChanged(false);
    QTRY_VERIFY(!p.currentSentenceLoader());
    p.connectionStatusChanged(true);
    // While linked with a loader running, enabling polling reaches that loader.
    p.setPollingEnabled(true);
    QVERIFY(p.currentSentenceLoader()->isPollingEnabled());
    p.stopSentenceLoader();
    QTRY_VERIFY(!p.currentSentenceLoader());
    // While linked with no loader, enabling polling starts a new one.
    p.setPollingEnabled(true);
    QVERIFY(p.currentSentenceLoader());
    p.connectionStatusChanged(false);
    QTRY_VERIFY(!p.currentSentenceLoader());
}

// Creates the application object the widgets need and runs each private slot. The moc include is
// needed because both Q_OBJECT classes are defined in this file.
QTEST_MAIN(TestStatusPage)
#include "tst_statuspage.moc"
