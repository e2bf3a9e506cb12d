// The current sensor's Discover and Commit actions on a page that records
// its writes, against a fake sensor service; the page's questions are
// answered by a script.
#include "ConfigPageFixture.h"
#include "ConfigPrompter.h"
#include "CurrentSensorActions.h"

#include <QLineEdit>
#include <QTest>

namespace {
struct FakeSensorService : CurrentSensorService
{
    // Every call the actions make on the service, as text with its argument in upper-case hex
    // where %02X or %X is used, in call order; each test compares the whole list.
    QStringList calls;
    bool starts = true; // a start makes the service busy
    // Reported by isBusy(). Only a start sets it, copying starts, and nothing here clears it, so
    // after a start that takes the service stays busy.
    bool busy = false;
    void startDiscover(quint8 steps) override
    {
        calls << QString::asprintf("discover %02X", steps);
        busy = starts;
    }
    void startCommit(quint8 steps) override
    {
        calls << QString::asprintf("commit %02X", steps);
        busy = starts;
    }
    // A fixed base id and not a recorded call, so reading it never shows up in calls. It equals
    // the value the rig's unit reply gives the CAN id editor.
    quint16 baseCanId() const override { return 0x521; }
    void setBaseCanId(quint16 id) override { calls << QString::asprintf("id %X", id); }
    void setSensorSerial(quint32 serial) override { calls << QStringLiteral("serial %1").arg(serial); }
    void setPendingChange() override { calls << QStringLiteral("pending"); }
    void setVerify(bool on) override { calls << QStringLiteral("verify %1").arg(on); }
    void discardFoundSensor() override { calls << QStringLiteral("discard"); }
    bool isBusy() const override { return busy; }
    // Always false, so every test runs with no sensor known to the service.
    bool knowsSensor() const override { return false; }
};

// Charging warnings, confirmations, questions and warnings, in order; each
// holds its caller like a real box.
struct LoggingPrompter : ConfigPrompter
{
    // Holds "confirm" for each confirmation, "charging" for the charging warning and the full text
    // for any other warning or question, in the order they were raised.
    QStringList log;
    bool confirmAnswer = true;
    // Returned by ask() only for a question offering Save and Discard with Save as default. Any
    // other question is answered Cancel.
    QMessageBox::StandardButton foundAnswer = QMessageBox::Save;
    bool confirm(const QString&, const QString&) override
    {
        testkit::holdLikeABox();
        log << QStringLiteral("confirm");
        return confirmAnswer;
    }
    void warn(QWidget*, const QString&, const QString& text, bool) override
    {
        testkit::holdLikeABox();
        // The charging warning is reduced to "charging" by its opening words, so the expected logs
        // need not carry its whole text.
        log << (text.startsWith(QLatin1String("Charging is in progress")) ? QStringLiteral("charging") : text);
    }
    QMessageBox::StandardButton ask(const QString& text, QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton defaultButton) override
    {
        testkit::holdLikeABox();
        log << text;
        // For example, the sensor-found question of showSensorFound offers Save|Discard with Save
        // as default and gets foundAnswer; a question with other buttons or another default gets
        // Cancel.
        return buttons == (QMessageBox::Save | QMessageBox::Discard) && defaultButton == QMessageBox::Save
                   ? foundAnswer
                   : QMessageBox::Cancel;
    }
};

struct Rig
{
    PageFixture fx;
    LoggingPrompter prompter;
    // Kept as a raw pointer only for inspection: the constructor hands ownership to actions
    // through a unique_ptr, so the rig must never delete it.
    FakeSensorService* service = new FakeSensorService;
    // Declared after fx, so the fixture's page already exists when the actions are built on it.
    CurrentSensorActions actions{fx.page.get()};
    QLineEdit* serialEdit = nullptr;
    QLineEdit* canIdEdit = nullptr;

    Rig()
    {
        // The serial editor on parameter 0x120C, over the full 32-bit range. qobject_cast gives
        // null if the widget made is not a QLineEdit.
        serialEdit = qobject_cast<QLineEdit*>(
            fx.page->createParamWidget(QStringLiteral("Serial Number"), 1, 0x120C, 2, 0, 4294967295.0, 0, 1.0));
        canIdEdit = qobject_cast<QLineEdit*>(fx.page->createParamWidget(QStringLiteral("Current CAN ID"), 2,
                                                                         0x110A, 15, 0, 0x7FF, 0, 1.0, nullptr,
                                                                         -1, false, 0, 0x7FF));
        // The unit's values are in (a parameter is written only then).
        fx.reply(0x120C, 0);
        // The CAN id parameter gets 0x521 from the unit, the same value the fake service reports
        // as its base id.
        fx.reply(0x110A, 0x521, 4);
        fx.page->setPrompter(&prompter);
        actions.setService(std::unique_ptr<CurrentSensorService>(service));
    }
    bool waitCursor() const
    {
        // True only when a cursor was set on the page itself and its shape is the wait cursor; a
        // cursor merely inherited from a parent does not count.
        return fx.page->testAttribute(Qt::WA_SetCursor) && fx.page->cursor().shape() == Qt::WaitCursor;
    }
};
} // namespace

class TstCurrentSensorActions : public QObject
{
    Q_OBJECT
private slots:
    // The actions on editors of their own: no tab declares parameters.
    void initTestCase() { ConfigPage::buildParameterTabs = false; }
    void discover_data();
    void discover();
    void savedSerialWrittenBeforeIdIsRead();
    void discardedSerialEndsDiscovery();
    void sensorCanIdShownAndWritten();
    void commit_data();
    void commit();
    void commitWithoutKnownSensorIsTold();
};

void TstCurrentSensorActions::discover_data()
{
    QTest::addColumn<bool>("charging");
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QStringList>("calls");
    // "discover 01" is startDiscover called with steps 1.
    QTest::newRow("plain") << false << true << QStringList{"confirm"} << QStringList{"discover 01"};
    QTest::newRow("charging warns and goes on")
        << true << true << QStringList{"charging", "confirm"} << QStringList{"discover 01"};
    // When the confirmation is refused, no service call is made and, as checked below, no wait
    // cursor is set.
    QTest::newRow("cancelled") << false << false << QStringList{"confirm"} << QStringList{};
}

void TstCurrentSensorActions::discover()
{
    QFETCH(bool, charging);
    QFETCH(bool, confirm);
    QFETCH(QStringList, log);
    QFETCH(QStringList, calls);
    Rig rig;
    // A chargingState of 1 makes the actions raise the charging warning before the confirmation.
    rig.fx.page->chargingState = charging ? 1 : 0;
    rig.fx.page->configurationLoaded = true;
    rig.prompter.confirmAnswer = confirm;
    rig.actions.slotISADiscoverPressed();
    QCOMPARE(rig.prompter.log, log);
    QCOMPARE(rig.service->calls, calls);
    // The wait cursor is set exactly when the user confirmed.
    QCOMPARE(rig.waitCursor(), confirm);
    // An operation status report ends the wait cursor in every row, including the row where none
    // was set.
    rig.actions.slotOperationStatus(1, 5);
    QVERIFY(!rig.waitCursor());
}

void TstCurrentSensorActions::savedSerialWrittenBeforeIdIsRead()
{
    Rig rig;
    // Measured right after showSensorFound returns. One write by then means the serial reached the
    // page before the service was asked to continue discovery.
    int writesAtContinue = -1;
    // Drops whatever calls the rig's setup made, so only showSensorFound's calls are compared.
    rig.service->calls.clear();
    rig.actions.showSensorFound(1234567);
    writesAtContinue = rig.fx.writes.size();
    QCOMPARE(rig.prompter.log, QStringList{"Sensor found SN: 1234567"});
    QCOMPARE(rig.serialEdit->text(), QStringLiteral("1234567"));
    QVERIFY(!rig.serialEdit->isEnabled());
    // The only write is the found serial to the serial parameter 0x120C; the service gets no
    // "serial" call.
    QCOMPARE(rig.fx.writes, (QList<QPair<int, quint32>>{{0x120C, 1234567u}}));
    QCOMPARE(writesAtContinue, 1);
    // Saving the found sensor continues discovery with steps 0xE6 and nothing else.
    QCOMPARE(rig.service->calls, QStringList{"discover E6"});
}

void TstCurrentSensorActions::discardedSerialEndsDiscovery()
{
    Rig rig;
    // Answering Discard writes nothing and tells the service to drop the found sensor.
    rig.prompter.foundAnswer = QMessageBox::Discard;
    rig.actions.showSensorFound(99);
    QVERIFY(rig.fx.writes.isEmpty());
    QCOMPARE(rig.service->calls, QStringList{"discard"});
}

void TstCurrentSensorActions::sensorCanIdShownAndWritten()
{
    Rig rig;
    rig.actions.setCurrentSensorCanId(0x1A5);
    // The id is shown as "0x" followed by four upper-case hex digits: 0x1A5 becomes "0x01A5", in
    // the plain black-on-white style.
    QCOMPARE(rig.canIdEdit->text(), QStringLiteral("0x01A5"));
    QCOMPARE(rig.canIdEdit->styleSheet(), QStringLiteral("QLineEdit{color: black; background: white;}"));
    QCOMPARE(rig.fx.writes, (QList<QPair<int, quint32>>{{0x110A, 0x1A5u}}));
}

void TstCurrentSensorActions::commit_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QStringList>("calls");
    // Empty or letters-only text gives the "No Base CAN address set" warning and no service call.
    // A bare "0x" still counts as id 0. An accepted id is written, verify is switched on and the
    // commit starts with steps 0xF4, in that order.
    QTest::newRow("empty") << "" << QStringList{"No Base CAN address set"} << QStringList{};
    QTest::newRow("only x") << "xX" << QStringList{"No Base CAN address set"} << QStringList{};
    QTest::newRow("0x is id 0") << "0x" << QStringList{"confirm"}
                                << QStringList{"id 0", "verify 1", "commit F4"};
    QTest::newRow("typed id") << "0x01A5" << QStringList{"confirm"}
                              << QStringList{"id 1A5", "verify 1", "commit F4"};
}

void TstCurrentSensorActions::commit()
{
    QFETCH(QString, text);
    QFETCH(QStringList, log);
    QFETCH(QStringList, calls);
    Rig rig;
    rig.canIdEdit->setText(text);
    rig.actions.slotISAConfigCommitPressed();
    QCOMPARE(rig.prompter.log, log);
    QCOMPARE(rig.service->calls, calls);
}

// A commit before any discovery found a sensor starts nothing: the user is
// told and the cursor does not stay busy.
void TstCurrentSensorActions::commitWithoutKnownSensorIsTold()
{
    Rig rig;
    // The commit's start does not take, so the service stays idle after startCommit.
    rig.service->starts = false;
    rig.canIdEdit->setText(QStringLiteral("0x521"));
    rig.actions.slotISAConfigCommitPressed();
    // Two entries in all, the last being the not-started message.
    QCOMPARE(rig.prompter.log.size(), 2);
    QVERIFY(rig.prompter.log.last().startsWith(QStringLiteral("Current sensor configuration was not started.")));
    QVERIFY(!rig.waitCursor());
}

QTEST_MAIN(TstCurrentSensorActions)
#include "tst_currentsensoractions.moc"
