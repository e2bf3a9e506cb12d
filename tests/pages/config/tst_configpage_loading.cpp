// What a load adapts on the page before the reading: the tab for SCiB
// units, the parameters queued by the unit's feature bitmap, the pin and
// charger lists; and the password steps of the file load.
#include "ConfigPageFixture.h"
#include "ConfigParamLoader.h"
#include "ScriptedPrompter.h"
#include "myTabWidget.h"

#include <QComboBox>
#include <QTest>

class TestConfigPageLoading : public QObject
{
    Q_OBJECT
private slots:
    // The page machinery alone: no tab declares parameters.
    void initTestCase() { ConfigPage::buildParameterTabs = false; }
    void scibUnitsSwapTheDevicesTab();
    void bitmapQueuesByFeature();
    void listsFollowTheFirmware();
    void passwordSteps_data();
    void passwordSteps();
};

// Each pass runs a full load and then checks which of the two tabs sits at the devices tab's
// index, which is taken once before the loop.
void TestConfigPageLoading::scibUnitsSwapTheDevicesTab()
{
    PageFixture f;
    myTabWidget* tabs = f.page->tabWidget;
    const int devicesAt = tabs->indexOf(f.page->canDevicesTab);
    QVERIFY(devicesAt >= 0);
    QCOMPARE(tabs->indexOf(f.page->scibTab), -1);
    // The SCiB version runs first, so the plain version's pass also checks that the swap is undone
    // on a later load.
    for (const char* version : {"2.1.4 SCiB", "2.1.4"}) {
        const bool scib = QString(version).contains("SCiB");
        f.handler.setVersionLine(QString("VR1,BMS2,1,") + version);
        f.page->loadConfiguration(true);
        // Only what the load changes before the reading is under test, so the reading it starts is
        // stopped, waiting up to 5000 ms, and the page must then report it is no longer loading.
        QVERIFY(ConfigParamLoader::shutdown(f.page->paramLoader, 5000));
        QTRY_VERIFY_WITH_TIMEOUT(!f.page->parametersLoading, 5000);
        QCOMPARE(tabs->indexOf(f.page->scibTab), scib ? devicesAt : -1);
        QCOMPARE(tabs->indexOf(f.page->canDevicesTab), scib ? -1 : devicesAt);
    }
}

// The ids come back once each and in ascending order, although 0x0020 was added first and 0x0010
// has two editors.
void TestConfigPageLoading::bitmapQueuesByFeature()
{
    PageFixture f;
    f.page->addConfigParam(0x0020, 3);
    f.page->addConfigParam(0x0010, 0);
    f.page->addConfigParam(0x0010, 0); // a second editor of the id
    f.page->addConfigParam(0x0030, 1); // feature not reported
    // Feature 1 is not set, so 0x0030 is left out.
    f.bitmap.setWords({0x9}); // features 0 and 3
    QList<int> ids;
    for (ConfigParam* p : f.page->paramsToLoad("2.1.4"))
        ids << p->paramId();
    QCOMPARE(ids, (QList<int>{0x0010, 0x0020}));
}

void TestConfigPageLoading::listsFollowTheFirmware()
{
    PageFixture f;
    ConfigParam* pin = nullptr;
    ConfigParam* other = nullptr;
    ConfigParam* charger = nullptr;
    // The unique_ptrs own the widgets for the test's length; the two pin widgets differ only in
    // id, 0x0807 and 0x0808.
    std::unique_ptr<QWidget> pinBox(f.page->createParamWidget("PIN", 6, 0x0807, 2, 0, 50, 0, 1, &pin, 0));
    std::unique_ptr<QWidget> otherBox(f.page->createParamWidget("PIN", 6, 0x0808, 2, 0, 50, 0, 1, &other, 0));
    std::unique_ptr<QWidget> chargerBox(f.page->createParamWidget("CH", 6, 0x1800, 2, 0, 50, 0, 1, &charger, 0));
    for (QWidget* w : {pinBox.get(), otherBox.get()}) {
        ConfigPage::addComboItem(w, "PF0 None", 0);
        ConfigPage::addComboItem(w, "PF24 DC/DC Control Output", 24);
        ConfigPage::addComboItem(w, "PF42 Last", 42);
    }
    ConfigPage::addComboItem(chargerBox.get(), "Non-CAN charger", 0);
    ConfigPage::addComboItem(chargerBox.get(), "Eltek Valere EV Charger", 3);
    ConfigPage::addComboItem(chargerBox.get(), "ZVU", 5);
    // The static_cast holds because each widget made above is a combo box.
    auto texts = [](QWidget* w) {
        QStringList t;
        auto* box = static_cast<QComboBox*>(w);
        for (int i = 0; i < box->count(); ++i)
            t << box->itemText(i);
        return t;
    };
    // Features 0 and 44 only: no DC/DC output (53), no CAN charger (18).
    f.bitmap.setWords({0x1, 1u << (44 - 32)});
    // The returned list is ignored; the call is made for the way it rewrites the combo lists. The
    // second word's bit 12 is feature 44.
    f.page->paramsToLoad("2.1.4");
    // Without feature 53, PF24 gives way to PF26 at the same index, while 0x0808's list keeps its
    // three items.
    QCOMPARE(texts(pinBox.get()), (QStringList{"PF0 None", "PF26 Contactor Pre-charge Output", "PF42 Last"}));
    QCOMPARE(texts(otherBox.get()).size(), 3); // not an output pin
    QCOMPARE(texts(chargerBox.get()), (QStringList{"Non-CAN charger", "J1939 charger with CAN"}));
    // Feature 53 as well: the item comes back before the last one.
    f.bitmap.setWords({0x1, (1u << (44 - 32)) | (1u << (53 - 32))});
    // The same widgets are adapted again, so the lists must follow the current bitmap on every
    // call.
    f.page->paramsToLoad("2.1.4");
    QCOMPARE(texts(pinBox.get()).at(2), QString("PF24 DC/DC Control Output"));
}

// The level changes only in the two rows that go from 2 to 1, and only a refusal at level 1 shows
// a message.
void TestConfigPageLoading::passwordSteps_data()
{
    QTest::addColumn<int>("reply");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("levelBefore");
    QTest::addColumn<bool>("result");
    QTest::addColumn<int>("levelAfter");
    QTest::addColumn<int>("messages");
    QTest::newRow("query: level 1") << 1 << 6 << 2 << true << 1 << 0;
    QTest::newRow("query: ?") << 3 << 6 << 2 << false << 2 << 0;
    QTest::newRow("PW2 accepted") << 4 << 4 << 2 << true << 2 << 0;
    QTest::newRow("PW2 level reply") << 2 << 4 << 2 << false << 2 << 0;
    QTest::newRow("refused at 1") << 5 << 4 << 1 << false << 1 << 1;
    QTest::newRow("refused at 2") << 5 << 4 << 2 << false << 2 << 0;
    QTest::newRow("logout to 1") << 1 << 0 << 2 << true << 1 << 0;
    QTest::newRow("logout at 1") << 1 << 0 << 1 << false << 1 << 0;
    QTest::newRow("no reply") << 7 << 6 << 2 << false << 2 << 0;
}

void TestConfigPageLoading::passwordSteps()
{
    QFETCH(int, reply);
    QFETCH(int, step);
    QFETCH(int, levelBefore);
    QFETCH(bool, result);
    QFETCH(int, levelAfter);
    QFETCH(int, messages);
    testkit::ScriptedPrompter prompter;
    PageFixture f;
    f.page->setPrompter(&prompter);
    // The reply is set on the page directly, so no unit has to answer.
    f.page->passwordReplyState = reply;
    // The level is passed by reference and read back after the call.
    uint8_t level = uint8_t(levelBefore);
    QCOMPARE(f.page->applyConfigFilePassword(level, step), result);
    QCOMPARE(int(level), levelAfter);
    QCOMPARE(prompter.messages.size(), messages);
}

QTEST_MAIN(TestConfigPageLoading)
#include "tst_configpage_loading.moc"
