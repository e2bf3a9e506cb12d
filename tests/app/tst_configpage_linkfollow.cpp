// The configuration page follows the link as the unit behind it changes:
// units linked one after the other through the main window and the real
// transport, a link lost while the configuration is read, and the copy of a
// unit's configuration kept across a firmware update under its serial number.
// One window for the whole test: each test links its own unit.
#include "ConfigUnitRig.h"
#include "LogLines.h"

#include "ConfigParamLoader.h"
#include "UpdatePage.h"

#include <QApplication>
#include <QHash>
#include <QScopeGuard>
#include <QThread>
#include <QRegularExpression>
#include <QTimer>

class TestConfigPageLinkFollow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(rig.startEmulator()); }
    void cleanupTestCase() { rig.closeWindow(); }
    void unitsOneAfterTheOther();
    void highSerialConfigurationSurvivesAnUpdate_data();
    void highSerialConfigurationSurvivesAnUpdate();
    void failureQuestionGoesWithTheLink();

private:
    ConfigUnitRig rig;
};

void TestConfigPageLinkFollow::unitsOneAfterTheOther()
{
    QVERIFY(rig.linkUnit("0000000A", 1, batteryPackValues()));
    {
        // Read while the window is busy, its thread standing still for
        // longer than three waits at a time: a reply that has reached the
        // program is never counted as missing, nor asked again. (The wait is
        // longer than the program's own: the emulator shares the machine.)
        constexpr int kWaitMs = 300;
        ParamReplyWait::setReplyTimeoutMs(kWaitMs);
        auto restore = qScopeGuard([] { ParamReplyWait::setReplyTimeoutMs(ConfigUnitRig::kReplyWaitMs); });
        rig.sim.clearReceived();
        // What the program took in, and how far its writes to the unit had
        // come by then.
        testkit::LogLines log([this] { return rig.sim.toolBytesSoFar(); });
        QVERIFY(rig.waitLoadQuestion());
        int stalls = 0;
        QTimer busy;
        connect(&busy, &QTimer::timeout, [&] {
            if (++stalls == 3)
                busy.stop();
            QThread::msleep(4 * kWaitMs);
        });
        // Started before the answer: on a busy machine the window may take
        // much of the reading in while it handles the click.
        busy.start(100);
        rig.answerLoadQuestion(QMessageBox::Yes);
        QVERIFY(rig.waitLoaded());
        QVERIFY(stalls > 0);
        QVERIFY2(rig.dialogs.questions.isEmpty(), qPrintable(rig.dialogs.questions.value(0).text));
        // A query asked again is a fault only once the program had taken in
        // the reply to it: the query's first byte went out after the reply
        // was logged. A unit that the busy machine kept from answering
        // within the wait is asked again, as it should be.
        QHash<QString, qint64> firstAsked;
        for (const ControlUnitSim::Received& r : rig.sim.received()) {
            if (!r.good || !r.sentence.startsWith("CF2,") || !r.sentence.endsWith(",?"))
                continue;
            if (!firstAsked.contains(r.sentence)) {
                firstAsked.insert(r.sentence, r.streamEnd);
                continue;
            }
            const qint64 began = r.streamEnd - r.raw.size() - 1;
            const qint64 takenIn = log.markOf(r.sentence.chopped(1), firstAsked.value(r.sentence));
            QVERIFY2(takenIn < 0 || began < takenIn,
                     qPrintable(QString("%1 asked again from byte %2, its reply taken in at byte %3")
                                    .arg(r.sentence).arg(began).arg(takenIn)));
        }
        QVERIFY(firstAsked.size() > 400);
    }
    QCOMPARE(rig.window->bmsSerialNumber(), 0xAu);
    QCOMPARE(rig.page->paramValue(0x0100), 16u);

    // Another unit; the link goes while its configuration is read. A user
    // who answers every failure question with "Yes to All" must not end up
    // with a page that counts as loaded.
    rig.dialogs.choiceAnswer = ConfigParamLoader::YesToAll;
    QMap<quint16, quint32> second = batteryPackValues();
    second[0x0100] = 24;
    QVERIFY(rig.unplug());
    QVERIFY(!rig.page->configurationLoaded);
    rig.presentUnit("0000000B", 1, second);
    rig.sim.setReplyDelay(80);
    rig.sim.clearReceived();
    QVERIFY(rig.sim.reappear());
    QVERIFY(rig.waitLoadQuestion());
    rig.answerLoadQuestion(QMessageBox::Yes);
    QVERIFY(rig.sim.waitForSentence("CF2,", ConfigUnitRig::kLinkTimeoutMs));
    QVERIFY(rig.unplug());
    // The reading stops: no question about the parameters it could not read,
    // no progress dialog left, nothing counts as loaded.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.page->parametersLoading && !rig.page->paramLoader, 5000);
    QTRY_VERIFY(rig.page->progressDialog() == nullptr);
    QTest::qWait(200);
    QVERIFY(!rig.page->configurationLoaded);
    QVERIFY2(rig.dialogs.questions.isEmpty(), qPrintable(rig.dialogs.questions.value(0).text));

    // The unit comes back: the load is offered again and reads its values.
    rig.sim.setReplyDelay(0);
    QVERIFY(rig.sim.reappear());
    QVERIFY(rig.loadConfiguration());
    QCOMPARE(rig.page->paramValue(0x0100), 24u);
    QVERIFY(rig.dialogs.questions.isEmpty());

    // Saved before a firmware update: under this unit's serial number.
    QCOMPARE(rig.window->bmsSerialNumber(), 0xBu);
    QVERIFY(rig.window->updatePage()->saveConfiguration());
    QSettings settings;
    QCOMPARE(settings.value("SN 11/CF2,0100").toUInt(), 24u);
    QVERIFY(settings.allKeys().filter(QRegularExpression("^SN 10/")).isEmpty());
    settings.remove("SN 11");
}

// A serial number with the high bit set is written as a negative decimal;
// the protocol handler must find the copy on the next connection and the page
// must restore it, also from entries written in the unsigned form before.
void TestConfigPageLinkFollow::highSerialConfigurationSurvivesAnUpdate_data()
{
    QTest::addColumn<bool>("savedByThePage"); // else left by an earlier version under the other name
    QTest::addColumn<quint32>("cells");       // the user's configuration
    QTest::newRow("saved") << true << 20u;
    QTest::newRow("unsigned") << false << 28u;
}

void TestConfigPageLinkFollow::highSerialConfigurationSurvivesAnUpdate()
{
    QFETCH(bool, savedByThePage);
    QFETCH(quint32, cells);
    const QMap<quint16, quint32> factory = batteryPackValues();
    rig.prompter.password = "1111"; // the unit asks for the login after its restart
    QVERIFY(rig.linkUnit("80000000", 1, factory));
    QVERIFY(rig.loadConfiguration());
    QCOMPARE(rig.window->bmsSerialNumber(), 0x80000000u);

    // The user's configuration differs from the unit's factory values.
    rig.page->submitParamText(0x0100, QString::number(cells));
    QTRY_COMPARE_WITH_TIMEOUT(rig.page->paramValue(0x0100), cells, 5000); // the unit's echo
    QCOMPARE(rig.sim.param(0x0100), cells);
    if (savedByThePage) {
        QVERIFY(rig.window->updatePage()->saveConfiguration());
        QCOMPARE(QSettings().value("SN -2147483648/CF2,0100").toUInt(), cells);
    } else {
        QSettings settings;
        for (auto it = factory.cbegin(); it != factory.cend(); ++it)
            settings.setValue(QString::asprintf("SN 2147483648/CF2,%04X", it.key()),
                              it.key() == 0x0100 ? cells : it.value());
    }

    // The unit restarts after its update (the restore armed for it, as the
    // Update page does): on the next connection the copy is found, the unit
    // set to its defaults, the copy written back and read again.
    rig.window->protocolHandler()->armRestore(0x80000000u);
    const int resets = rig.sim.factoryResets();
    QVERIFY2(rig.unplug(), QTest::currentDataTag());
    QVERIFY(rig.sim.reappear());
    QTRY_VERIFY2_WITH_TIMEOUT(rig.sim.factoryResets() == resets + 1, QTest::currentDataTag(), ConfigUnitRig::kLinkTimeoutMs);
    QVERIFY2(rig.waitLoaded(), QTest::currentDataTag());
    rig.window->protocolHandler()->disarmRestore();
    QCOMPARE(rig.sim.param(0x0100), cells);
    QCOMPARE(rig.page->paramValue(0x0100), cells);
    // Restored once: no entry is left to trigger another restore.
    QVERIFY2(QSettings().allKeys().filter(QRegularExpression("^SN -?2147483648/")).isEmpty(), QTest::currentDataTag());
    QCOMPARE(rig.sim.factoryResets(), resets + 1);
}


namespace {
QMessageBox* openFailureQuestion()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (box && box->isVisible() && box->button(QMessageBox::YesToAll))
            return box;
    }
    return nullptr;
}
} // namespace

// The real question box about a parameter that did not answer: when the link
// goes while it is open, the reading stops and the box goes with it, rather
// than waiting for an answer nobody needs. Last: it leaves the emulator
// without its parameter store.
void TestConfigPageLinkFollow::failureQuestionGoesWithTheLink()
{
    rig.sim.setHandler("CF2", {}); // no parameter answers
    QVERIFY(rig.linkUnit("0000000C", 1, batteryPackValues()));
    rig.window->setDialogs(nullptr); // the real boxes
    QVERIFY(rig.waitLoadQuestion());

    // The box runs its own event loop: the unit goes from a timer inside it.
    bool boxSeen = false;
    bool stuck = false;
    QElapsedTimer sinceVanish;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        QMessageBox* box = openFailureQuestion();
        if (box && !boxSeen) {
            boxSeen = true;
            rig.sim.vanish();
            sinceVanish.start();
        } else if (box && sinceVanish.isValid() && sinceVanish.elapsed() > 30000) {
            stuck = true;
            box->done(QMessageBox::Cancel);
        }
    });
    watch.start(50);
    rig.answerLoadQuestion(QMessageBox::Yes);
    QTRY_VERIFY_WITH_TIMEOUT(boxSeen, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(!openFailureQuestion() && !rig.page->parametersLoading, 40000);
    watch.stop();
    QVERIFY2(!stuck, "the question stayed open after the link was lost");
    QVERIFY(!rig.page->configurationLoaded);
}

QTEST_MAIN(TestConfigPageLinkFollow)
#include "tst_configpage_linkfollow.moc"
