// Values typed into the tabs' editors and left with Tab, in the main window
// linked to the emulated unit as ./scripts/run --emulator runs it: a value
// beyond the editor's limits is shown as the limit before that is written,
// and an emptied field shows the unit's value again with nothing written.
#include "ConfigUnitRig.h"

#include "ConfigParam.h"
#include "UserEdits.h"

#include <QLineEdit>
#include <QListWidget>
#include <QRegularExpression>

class TestTabTypedValues : public QObject
{
    Q_OBJECT
private slots:
    void typedValuesAreShownAsWritten();
};

void TestTabTypedValues::typedValuesAreShownAsWritten()
{
    ConfigUnitRig rig;
    QVERIFY(rig.startEmulator());
    QVERIFY(rig.linkUnit("00000601", 2, batteryPackValues()));
    rig.window->pageList()->setCurrentRow(2);
    QVERIFY(rig.loadConfiguration());

    struct Row
    {
        const char* name;
        int id;
        QString typed;
        QString shown;   // empty: the unit's value, as before
        QString written; // empty: nothing
    };
    const Row rows[] = {
        {"in range", 0x1911, "1234.5", "1234.5", "CF2,1911,3039"},
        {"above the limit", 0x1911, "5000", "3200.0", "CF2,1911,7D00"},
        {"below the limit", 0x1911, "0", "0.1", "CF2,1911,0001"},
        {"emptied", 0x1911, "", "", ""},
        {"above a one-byte delay's limit", 0x006F, "999", "25.5", "CF2,006F,FF"},
        {"emptied one-byte delay", 0x006F, "", "", ""},
    };
    for (const Row& row : rows) {
        ConfigParamSlot* slot = rig.page->paramSlot(row.id);
        QVERIFY2(slot && !slot->params.isEmpty(), row.name);
        auto* edit = qobject_cast<QLineEdit*>(slot->params.first()->widget);
        QVERIFY2(edit, row.name);
        QTRY_VERIFY2_WITH_TIMEOUT(!slot->pending && edit->isEnabled(), row.name, 10000); // the last echo is in
        const QString before = edit->text();
        const QString prefix = QString::asprintf("CF2,%04X,", unsigned(row.id));
        rig.sim.clearReceived();
        QVERIFY2(testkit::typeInto(edit, row.typed), row.name);
        // Shown as it goes to the unit, at once: no edit left behind.
        QCOMPARE(edit->text(), row.shown.isEmpty() ? before : row.shown);
        QVERIFY2(slot->params.first()->editState != ConfigPage::Edited, row.name);
        rig.window->protocolHandler()->sendParamRequest(0x000F); // heard after anything the page sent
        QVERIFY2(rig.sim.waitForSentence("CF2,000F,?", 10000), row.name);
        const QStringList writes = rig.received(prefix).filter(QRegularExpression(",[0-9A-F]+$"));
        QCOMPARE(writes, row.written.isEmpty() ? QStringList() : QStringList{row.written});
        // The unit's echo shows the same, and takes the edit's yellow away.
        QTRY_VERIFY2_WITH_TIMEOUT(!edit->styleSheet().contains("yellow"), row.name, 10000);
        QCOMPARE(edit->text(), row.shown.isEmpty() ? before : row.shown);
    }
}

QTEST_MAIN(TestTabTypedValues)
#include "tst_tab_typed_values.moc"
