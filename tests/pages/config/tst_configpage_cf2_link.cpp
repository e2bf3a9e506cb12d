// Configuration values through the real transport and protocol handler and
// the control-unit emulator's parameter store: replies fill the editors, a
// commit writes the word, the unit's echo confirms it.
#include "ConfigParam.h"
#include "LinkedConfigPage.h"
#include "UserEdits.h"

#include <QCheckBox>
#include <QVBoxLayout>
#include <QLineEdit>
#include <QTest>

#include <memory>

namespace {

struct Bench : testkit::LinkedConfigPage
{
    FeatureSupportTable features;

    bool start()
    {
        link.sim.setParam(0x0004, 0x7B);
        link.sim.setParam(0x1600, 0x6);
        link.sim.setParam(0x0C88, 0x0);
        return LinkedConfigPage::start(&features);
    }
    ConfigParam* add(int kind, int id, double minimum, double maximum, int offset, double scale, uint32_t mask)
    {
        ConfigParam* p = nullptr;
        page->createParamWidget("P", kind, id, 2, minimum, maximum, offset, scale, &p);
        p->bitMask = mask;
        return p;
    }
    // The editors in a window of their own, for the user to reach.
    static std::unique_ptr<QWidget> windowOf(std::initializer_list<ConfigParam*> params)
    {
        std::unique_ptr<QWidget> owner(new QWidget);
        auto* layout = new QVBoxLayout(owner.get());
        for (ConfigParam* p : params)
            layout->addWidget(p->widget);
        layout->addWidget(new QLineEdit); // somewhere else to go
        return owner;
    }
};

} // namespace

class TestConfigPageCf2Link : public QObject
{
    Q_OBJECT
private slots:
    void readEditWriteEcho();
    void unansweredWriteIsNotTheUnitsValue();
};

void TestConfigPageCf2Link::readEditWriteEcho()
{
    Bench b;
    QVERIFY(b.start());
    ConfigParam* cell = b.add(1, 0x0004, 2.0, 4.55, 200, 0.01, 0xFFFFFFFFu);
    ConfigParam* bit2 = b.add(7, 0x1600, -1, 1, 0, 1, 0x4);
    ConfigParam* bit3 = b.add(7, 0x1600, -1, 1, 0, 1, 0x8);
    ConfigParam* whole = b.add(7, 0x0C88, -1, 1, 0, 1, 0xFFFFFFFFu);
    std::unique_ptr<QWidget> owner = Bench::windowOf({cell, bit2, bit3, whole});
    QVERIFY(b.read({0x0004, 0x1600, 0x0C88}));
    auto* edit = static_cast<QLineEdit*>(cell->widget);
    QCOMPARE(edit->text(), QString("3.23"));
    QVERIFY(static_cast<QCheckBox*>(bit2->widget)->isChecked());
    QVERIFY(!static_cast<QCheckBox*>(bit3->widget)->isChecked());

    QVERIFY(testkit::typeInto(edit, "3,5"));
    QTRY_COMPARE_WITH_TIMEOUT(b.link.sim.param(0x0004), 0x96u, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(cell->editState, int(ConfigPage::Shown), 10000);
    QCOMPARE(edit->text(), QString("3.50"));

    // Two bits of one word, one after the other before any echo: the second
    // builds on the first.
    QVERIFY(testkit::clickInto(bit2->widget)); // unchecked
    QVERIFY(testkit::clickAndLeave(static_cast<QCheckBox*>(bit3->widget)));
    QTRY_COMPARE_WITH_TIMEOUT(b.link.sim.param(0x1600), 0xAu, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(b.page->paramValue(0x1600), 0xAu, 10000);

    // A mask-less check box on a one-byte id: the unit gets its byte.
    QVERIFY(testkit::clickAndLeave(static_cast<QCheckBox*>(whole->widget)));
    QTRY_COMPARE_WITH_TIMEOUT(b.link.sim.param(0x0C88), 0xFFu, 10000);
    QCOMPARE(b.link.sim.rejectedParamWrites(), 0);
    for (ConfigParam* p : {cell, bit2, bit3, whole})
        p->widget = nullptr; // the owner goes first
}

void TestConfigPageCf2Link::unansweredWriteIsNotTheUnitsValue()
{
    Bench b;
    QVERIFY(b.start());
    ConfigParam* cell = b.add(1, 0x0004, 2.0, 4.55, 200, 0.01, 0xFFFFFFFFu);
    std::unique_ptr<QWidget> owner = Bench::windowOf({cell});
    QVERIFY(b.read({0x0004}));
    b.link.sim.setParamWritesIgnored(true);
    QVERIFY(testkit::typeInto(cell->widget, "4.00"));
    QCOMPARE(cell->editState, int(ConfigPage::Sent));
    // A level reply after it (the unit answers in order) refreshes every
    // editor: the written value stays marked as not the unit's.
    const int from = b.heard.size();
    b.link.handler.sendPasswordQuery(20);
    QVERIFY(b.hearLevel(from));
    QCOMPARE(b.link.sim.param(0x0004), 0x7Bu);
    QCOMPARE(b.page->paramValue(0x0004), 0x7Bu);
    QCOMPARE(cell->editState, int(ConfigPage::Sent));
    QVERIFY2(cell->widget->styleSheet().contains(QLatin1String("yellow")), qPrintable(cell->widget->styleSheet()));
    // Read again: the unit's value is what shows.
    QVERIFY(b.read({0x0004}));
    QTRY_COMPARE_WITH_TIMEOUT(static_cast<QLineEdit*>(cell->widget)->text(), QString("3.23"), 10000);
    cell->widget = nullptr;
}

QTEST_MAIN(TestConfigPageCf2Link)
#include "tst_configpage_cf2_link.moc"
