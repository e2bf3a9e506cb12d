// A control-unit firmware update whose write-back of the kept configuration
// does not finish: the window is closed after the factory reset and part of
// the copy, or the unit loses its power then. A confirmed quit is honoured:
// the write-back stops after the value on its way and the window closes,
// with no question about the rest while it does. The Update page says how
// many values are in the unit and that the rest are kept, never that loading
// is complete. The next time that unit answers (the program started again,
// or the unit switched on) one question names it and how many values are
// still to be written; Yes writes those, each once and with no second
// factory reset, and the unit ends with the whole copy; No leaves the copy
// kept.
#include "FirmwareImagesSim.h"
#include "RestoreAfterUpdate.h"
#include "SavedConfiguration.h"

using namespace restore;

class TestUpdateRestoreResumed : public QObject
{
    Q_OBJECT
private slots:
    void restoreCutIsOfferedAgain_data();
    void restoreCutIsOfferedAgain();
};

namespace {
constexpr quint32 kSerial = 0xCAFE; // 51966
// How long the user reads the warning that the write-back stopped, unless
// something else shows meanwhile.
constexpr int kReadWarningMs = 1500;

// The parameter writes the unit received after the record's entry from.
QStringList writesSince(const ControlUnitSim& sim, int from)
{
    QStringList writes;
    const QList<ControlUnitSim::Received> record = sim.received();
    for (int i = from; i < record.size(); ++i)
        if (record.at(i).good && record.at(i).sentence.startsWith("CF2,") && !record.at(i).sentence.endsWith(",?"))
            writes << record.at(i).sentence;
    return writes;
}

// The record from entry from on, as far as a failure needs it: when each
// value taken twice went, and every who-answers question and gap of a
// second or more between two lines the unit received.
QString timeline(const ControlUnitSim& sim, int from, const QStringList& twice)
{
    QStringList out;
    const QList<ControlUnitSim::Received> record = sim.received();
    qint64 last = -1;
    for (int i = from; i < record.size(); ++i) {
        const ControlUnitSim::Received& r = record.at(i);
        if (last >= 0 && r.ms - last >= 1000)
            out << QString("(%1 ms quiet)").arg(r.ms - last);
        last = r.ms;
        if (twice.contains(r.sentence) || r.sentence.startsWith("VR1,") || !r.good)
            out << QString("%1 ms %2").arg(r.ms).arg(r.good ? r.sentence : QString::fromLatin1(r.raw));
    }
    return out.join("; ");
}

int indexOf(const ControlUnitSim& sim, const QString& sentence, int from = 0)
{
    const QList<ControlUnitSim::Received> record = sim.received();
    for (int i = from; i < record.size(); ++i)
        if (record.at(i).good && record.at(i).sentence == sentence)
            return i;
    return -1;
}
} // namespace

void TestUpdateRestoreResumed::restoreCutIsOfferedAgain_data()
{
    QTest::addColumn<bool>("windowClosed"); // else the unit is switched off and on
    QTest::addColumn<int>("writtenBeforeCut");
    QTest::addColumn<bool>("restWritten"); // the answer to the offer of the rest
    QTest::newRow("windowClosed") << true << 40 << true;
    QTest::newRow("windowClosed-first") << true << 1 << true;
    QTest::newRow("windowClosed-late") << true << 300 << true;
    QTest::newRow("unitOff") << false << 40 << true;
    QTest::newRow("unitOff-restRefused") << false << 40 << false;
}

void TestUpdateRestoreResumed::restoreCutIsOfferedAgain()
{
    QFETCH(bool, windowClosed);
    QFETCH(int, writtenBeforeCut);
    QFETCH(bool, restWritten);
    UpdateBench bench{"two-level"};
    ConfigUnitRig& rig = bench.rig;
    ControlUnitSim& sim = rig.sim;
    QVERIFY(rig.startEmulator());
    QVERIFY(bench.openLoaded());
    QVERIFY2(bench.startUpdate("bms2.hex", FirmwareImagesSim::legacyFile("BMS2", "2.1.5.0", 0,
                                                                         FirmwareImagesSim::legacyFirmware("2.1.5.0"))),
             qPrintable(bench.said().join('|')));

    // The cut, once the factory reset and part of the copy went in. The
    // write-back holds the test's own waits: a timer acts inside it.
    bool cut = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const int reset = indexOf(sim, "FD1,");
        if (cut || reset < 0 || writesSince(sim, reset).size() < writtenBeforeCut)
            return;
        cut = true;
        rig.dialogs.quitAnswer = true;
        if (windowClosed)
            rig.window->close();
        else
            sim.switchOff();
    });
    watch.start(5);
    // The user reads the write-back's warning a while: the window must not
    // ask anything else, nor refuse its close, meanwhile.
    int writesAtWarning = -1;
    rig.prompter.whileOpen = [&](const QString& text) {
        if (!text.startsWith("Dadevoz Arezi was closed while")) {
            testkit::holdLikeABox();
            return;
        }
        writesAtWarning = writesSince(sim, 0).size();
        testkit::holdLikeABoxUntil(
            [&] { return !rig.dialogs.questions.isEmpty() || !rig.dialogs.informations.isEmpty(); }, kReadWarningMs);
    };
    QTRY_VERIFY_WITH_TIMEOUT(cut, kLongWaitMs);
    watch.stop();
    // The write-back stops and says what it left.
    QTRY_COMPARE_WITH_TIMEOUT(rig.prompter.messages.filter("the rest is offered when the BMS SN 51966 answers "
                                                           "again").size(),
                              1, kLongWaitMs);
    QVERIFY2(rig.prompter.messages.last().startsWith(windowClosed ? "Dadevoz Arezi was closed while"
                                                                  : "The BMS SN 51966 stopped answering while"),
             qPrintable(rig.prompter.messages.last()));
    if (windowClosed) {
        // The close goes on once the write-back has stopped.
        QTRY_VERIFY_WITH_TIMEOUT(rig.window->isClosing(), kLongWaitMs);
        QCOMPARE(rig.dialogs.quitQuestions, 1);
        QCOMPARE(rig.dialogs.informations, QStringList{});
        QCOMPARE(rig.dialogs.questions.size(), 0);
        // Nothing was written after the write-back said it stopped.
        QVERIFY(writesAtWarning > 0);
        QCOMPARE(writesSince(sim, 0).size(), writesAtWarning);
        rig.closeWindow();
        QCOMPARE(writesSince(sim, 0).size(), writesAtWarning);
    }
    QCOMPARE(sim.factoryResets(), 1);
    const int left = SavedConfiguration::valuesStillToWrite(QSettings(), kSerial);
    const int total = SavedConfiguration::keptValueCount(QSettings(), kSerial);
    QVERIFY2(left > 0 && left <= total - writtenBeforeCut + 16, qPrintable(QString("%1 of %2").arg(left).arg(total)));
    // The Update page says how far the write-back came, not that it is complete.
    const QString stopped = QString("Loading configuration stopped: %1 of %2 values of the configuration saved before "
                                    "the update are in the Control Unit SN 51966. The rest are kept on this computer "
                                    "for it and offered when it answers again.")
                                .arg(total - left)
                                .arg(total);
    if (!windowClosed) {
        QTRY_VERIFY_WITH_TIMEOUT(!bench.update->updateActive, kLongWaitMs);
        QCOMPARE(bench.update->statusText->text(), stopped);
        QVERIFY(bench.update->progressBar->value() < 100);
    }
    // What the unit took before the cut.
    const QStringList tookBeforeCut = writesSince(sim, indexOf(sim, "FD1,"));

    // The unit answers again: the program started anew, or the unit on.
    rig.dialogs.yesNoAnswer = restWritten;
    rig.dialogs.questions.clear();
    const int from = sim.received().size();
    if (windowClosed)
        QVERIFY(rig.openWindow());
    else
        sim.switchOn();
    QTRY_COMPARE_WITH_TIMEOUT(rig.dialogs.questions.size(), 1, kLongWaitMs);
    const UserQuestion offer = rig.dialogs.questions.first();
    QCOMPARE(offer.kind, UserQuestion::RestoreOffer);
    QVERIFY2(offer.text.contains(QString("The configuration of the BMS SN 51966 kept on this computer across its "
                                         "firmware update was not written back completely: %1 of its %2 values are "
                                         "still to be written.")
                                     .arg(left)
                                     .arg(total)),
             qPrintable(offer.text));

    UpdatePage* update = rig.window->updatePage();
    if (!restWritten) {
        // Nothing more goes in; the copy stays kept for the unit, and the
        // page still says how far the write-back came.
        QTRY_VERIFY_WITH_TIMEOUT(rig.linked(), kLongWaitMs);
        QCOMPARE(writesSince(sim, from), QStringList{});
        QCOMPARE(SavedConfiguration::valuesStillToWrite(QSettings(), kSerial), left);
        QCOMPARE(update->statusText->text(), stopped);
        QCOMPARE(rig.dialogs.questions.size(), 1);
        return;
    }

    // The rest goes in, each value once, and the unit is reset.
    QTRY_VERIFY_WITH_TIMEOUT(indexOf(sim, "RS1,", from) >= 0, kLongWaitMs);
    // A value whose echo does not come within the program's wait is sent
    // again once the unit has said who it is: on a busy machine the unit
    // may take it twice so, the question between. Any other value taken
    // twice (a copy offered anew, or sent again with no question) is a
    // fault, and the failure says when each went.
    QStringList beforeReset;
    QStringList sentAgain;
    QStringList twice;
    {
        const int reset = indexOf(sim, "RS1,", from);
        const QList<ControlUnitSim::Received> record = sim.received();
        bool askedSinceLast = false;
        for (int i = from; i < reset; ++i) {
            const QString& line = record.at(i).sentence;
            if (!record.at(i).good)
                continue;
            if (line.startsWith("VR1,"))
                askedSinceLast = true;
            if (!line.startsWith("CF2,") || line.endsWith(",?"))
                continue;
            if (beforeReset.contains(line)) {
                if (beforeReset.last() == line && askedSinceLast)
                    sentAgain << line;
                else
                    twice << line;
            }
            beforeReset << line;
            askedSinceLast = false;
        }
    }
    QVERIFY2(beforeReset.size() - sentAgain.size() == left && twice.isEmpty() && rig.dialogs.questions.size() == 1,
             qPrintable(QString("%1 values written of %2 offered, %3 sent again after a question; offers %4; taken "
                                "twice: %5; said: %6; record: %7")
                            .arg(beforeReset.size())
                            .arg(left)
                            .arg(sentAgain.size())
                            .arg(rig.dialogs.questions.size())
                            .arg(twice.join(' '))
                            .arg(rig.prompter.messages.join(" | "))
                            .arg(timeline(sim, from, twice + sentAgain))));
    // Closed, every value the unit took counts; a silent unit's last ones,
    // since it last said who it is, go again.
    int again = 0;
    for (const QString& w : beforeReset)
        again += tookBeforeCut.contains(w) ? 1 : 0;
    QVERIFY2(windowClosed ? again == 0 : again <= 16, qPrintable(QString::number(again)));
    QCOMPARE(sim.factoryResets(), 1);
    QVERIFY(QSettings().allKeys().filter(QRegularExpression("^SN 51966/")).isEmpty());
    const QMap<quint16, quint32> after = sim.params();
    for (auto it = bench.before.cbegin(); it != bench.before.cend(); ++it)
        QVERIFY2(after.value(it.key()) == it.value(), qPrintable(QString::number(it.key(), 16)));
    QCOMPARE(rig.dialogs.questions.size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(update->statusText->text(),
                              QString("The configuration kept for the Control Unit SN 51966 is written back: all %1 "
                                      "values are in it.")
                                  .arg(total),
                              kLongWaitMs);
}

QTEST_MAIN(TestUpdateRestoreResumed)
#include "tst_updaterestoreresumed.moc"
