// The Toshiba SCiB tab: its mapping editors, and a discovery whose polls
// find the link gone (the SCiB module service on a fake link: the real
// transport stops ticking when it loses the link, so no poll meets a link
// that is down there). Discovery, its refusals, mapping and commit against
// the emulated SCiB unit are tst_tab_scib_link's.
#include "../ConfigPageFixture.h"
#include "../../../can/FakeCanLink.h"
#include "HeldBox.h"
#include "UserEdits.h"
#include "ParamConversion.h"
#include "ToshibaSCiBMappingTables.h"
#include "ToshibaSCiBModuleConfig.h"
#include "myTabWidget.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

namespace {

int serialId(int m) { return 0x0D27 + 2 * (m - 1); }
int stringId(int m) { return 0x0C66 + m; }
int cellsId(int m) { return 0x0C06 + m; }

struct ScibBench
{
    PageFixture f;
    FakeCanLink* link = new FakeCanLink;
    ToshibaSCiBModuleConfig service{std::unique_ptr<CanLinkServices>(link)};
    // The General tab's editors the commit fills.
    std::unique_ptr<QWidget> cellCount{f.page->createParamWidget("Number of Cells", 1, 0x0100, 2, 0, 1000, 0, 1)};
    std::unique_ptr<QWidget> strings{f.page->createParamWidget("Strings", 0, 0x0013, 2, 0, 32, 0, 1)};
    int answer = QMessageBox::Ok;
    int boxes = 0;
    ConfigPage* page = f.page.get();

    ScibBench()
    {
        joinScibModules(&service, page);
        page->setModalBoxRunner([this](QMessageBox* box) {
            testkit::holdLikeABox();
            ++boxes;
            box->done(answer);
        });
    }
    // An SCiB unit reported every mapping value as 7, and the load ended.
    void loadValues()
    {
        f.handler.setVersionLine("VR1,BMS2,0001E240,2.1.4.2_SCiB");
        f.reply(0x0C05, 7, 2);
        for (int m = 1; m <= 32; ++m) {
            f.reply(serialId(m), 7, 4);
            f.reply(stringId(m), 7, 2);
            f.reply(cellsId(m), 7, 2);
        }
        f.reply(0x0100, 7, 4);
        f.reply(0x0013, 1, 2);
        // An SCiB unit's page shows this tab in place of CAN Devices.
        page->tabWidget->restoreTab(page->scibTab);
        page->finishLoading();
    }
    void tickUntilIdle()
    {
        for (int i = 0; i < 5000 && service.isBusy(); ++i)
            service.slotCanProcess();
    }
};

} // namespace

class TestTabScib : public QObject
{
    Q_OBJECT
    // The data rows of one function share a page.
    PagePerFunction<PageFixture> pages;
private slots:
    void init() { pages.startRow(); }
    void cleanupTestCase() { pages.release(); }
    void mappingEditors_data();
    void mappingEditors();
    void tabStartsIdle();
    void incompleteDiscoveryWarns();
};

void TestTabScib::mappingEditors_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<double>("maximum");
    QTest::newRow("module count") << 0x0C05 << 32.0;
    QTest::newRow("serial 1") << 0x0D27 << 65535.0;
    QTest::newRow("string 1") << 0x0C67 << 32.0;
    QTest::newRow("cells 1") << 0x0C07 << 255.0;
    QTest::newRow("serial 32") << 0x0D65 << 65535.0;
    QTest::newRow("string 32") << 0x0C86 << 32.0;
    QTest::newRow("cells 32") << 0x0C26 << 255.0;
}

void TestTabScib::mappingEditors()
{
    QFETCH(int, id);
    QFETCH(double, maximum);
    PageFixture& f = pages.get();
    ConfigParamSlot* slot = f.page->paramSlot(id);
    QVERIFY(slot);
    // The SCiB tab's editor, declared after the CGMs Map tab's.
    ConfigParam* p = slot->params.isEmpty() ? nullptr : slot->params.last();
    QVERIFY(p);
    QCOMPARE(p->widgetKind, int(ParamConversion::ImmediateLineEdit));
    QCOMPARE(p->minimum, 0.0);
    QCOMPARE(p->maximum, maximum);
    QCOMPARE(p->featureId, 0);
    QCOMPARE(p->scale, 1.0);
    QVERIFY(p->widget && p->widget->isHidden());
    QCOMPARE(f.page->scibModuleRecords.size(), 32);
    // The page's module records write through them.
    QCOMPARE(f.page->moduleRecords[31].serialEdit, static_cast<QWidget*>(f.page->scibModuleRecords.at(31).serialEdit));
    QCOMPARE(f.page->moduleCountEdit, static_cast<QWidget*>(f.page->scibModuleCountEdit));
}

void TestTabScib::tabStartsIdle()
{
    PageFixture f;
    ConfigPage* page = f.page.get();
    QVERIFY(page->scibTab);
    QVERIFY(!page->scibDiscoverButton->isEnabled());
    QVERIFY(!page->scibCommitButton->isEnabled());
    QCOMPARE(page->scibCommitButton->text(), QString("Commit configuration"));
    QCOMPARE(page->scibParallelStringsBox->minimum(), 1);
    QCOMPARE(page->scibParallelStringsBox->maximum(), 32);
    QVERIFY(!page->scibJobs().discoveryDone());
    QVERIFY(page->editingActionButtons.contains(page->scibCommitButton));
}

void TestTabScib::incompleteDiscoveryWarns()
{
    ScibBench b;
    ConfigPage* page = b.page;
    b.loadValues();
    QVERIFY(testkit::press(page->scibDiscoverButton));
    b.link->linked = false;
    b.tickUntilIdle();
    QCOMPARE(b.boxes, 2);
    QVERIFY(page->scibDiscoverButton->isEnabled());
    QVERIFY(!QApplication::overrideCursor());
}

QTEST_MAIN(TestTabScib)
#include "tst_tab_scib.moc"
