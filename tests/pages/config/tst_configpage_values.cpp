// The editor factory, value display and submit, the page's reactions to
// some ids, widget groups and the LTO ranges; no unit, writes recorded.
#include "ConfigPageFixture.h"

#include "ParamConversion.h"
#include "SocCustomProfile.h"
#include "myRadioBox.h"
#include "WidgetFold.h"
#include "myTabWidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QTest>

#include <cstring>
#include <vector>

using namespace ParamConversion;

// Every slot below builds its own PageFixture, so the replies it feeds and the writes it records
// belong to that one fixture; initTestCase only clears the static switch that makes the page build
// its parameter tabs.
class TestConfigPageValues : public QObject
{
    Q_OBJECT
private slots:
    // The page machinery alone: no tab declares parameters.
    void initTestCase() { ConfigPage::buildParameterTabs = false; }
    void factoryKinds_data();
    void factoryKinds();
    void factoryDetails();
    void canIdValidators_data();
    void canIdValidators();
    void shown_data();
    void shown();
    void submit_data();
    void submit();
    void flagWordBitsShareOneWord();
    void writtenWordAwaitsTheEcho();
    void badReplies();
    void comboWithoutTheValue();
    void editingNeedsTheLoginLevel();
    void flagWord0Reactions();
    void chargerTypeKeepsPinItems();
    void pinReactions();
    void widgetGroups();
    void ltoRanges();
    void chargingStateAndGeneration();
    void tabsAfterConstruction();
    void linkLossGreysEverything();
    void standardRow();
    void tabShortcuts();
    void cellModelEditorsThroughThePage();
};

// Kinds 8, 12 and 14 carry an empty class name, which factoryKinds reads as "no widget is made";
// kinds 2, 3 and 4 all come back as a plain QLineEdit.
void TestConfigPageValues::factoryKinds_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("className");
    QTest::newRow("label") << 0 << "QLabel";
    QTest::newRow("line edit") << 1 << "QLineEdit";
    QTest::newRow("hex") << 2 << "QLineEdit";
    QTest::newRow("immediate") << 3 << "QLineEdit";
    QTest::newRow("g") << 4 << "QLineEdit";
    QTest::newRow("spin") << 5 << "QSpinBox";
    QTest::newRow("combo") << 6 << "QComboBox";
    QTest::newRow("check") << 7 << "QCheckBox";
    QTest::newRow("display kind 8") << 8 << "";
    QTest::newRow("display kind 12") << 12 << "";
    QTest::newRow("radio") << 13 << "myRadioBox";
    QTest::newRow("unknown 14") << 14 << "";
}

void TestConfigPageValues::factoryKinds()
{
    QFETCH(int, kind);
    QFETCH(QString, className);
    PageFixture f;
    ConfigParam* p = nullptr;
    // The arguments in order are caption, widget kind, parameter id, value type, minimum, maximum,
    // raw offset, scale, and where to store the new ConfigParam.
    QWidget* w = f.page->createParamWidget("P", kind, 0x0004, 2, 0, 100, 0, 1.0, &p);
    // The parameter and its record exist whatever the kind.
    QVERIFY(p);
    // Every parameter of one id points at the page's single slot for that id, and editState 0
    // means no value has come from the unit yet.
    QCOMPARE(p->slot, f.page->paramSlot(0x0004));
    QCOMPARE(p->editState, 0);
    if (className.isEmpty()) {
        QVERIFY(!w);
        QVERIFY(!p->widget);
        return;
    }
    QVERIFY(w);
    QVERIFY2(w->inherits(qPrintable(className)), w->metaObject()->className());
    // Until the unit's value arrives, the editor is disabled, at least 50 px wide and styled
    // white; shown() checks that a reply makes it enabled and black.
    QVERIFY(!w->isEnabled());
    QCOMPARE(w->minimumWidth(), 50);
    QVERIFY(w->styleSheet().contains("color: white"));
    // The editor is deleted by hand here, unlike the other slots, which hold their editors in
    // std::unique_ptr.
    delete w;
}

void TestConfigPageValues::factoryDetails()
{
    PageFixture f;
    // The tabs' own parameters come first.
    const int before = f.page->configParams().size();
    // A negative id: an editor without parameter.
    ConfigParam* untouched = reinterpret_cast<ConfigParam*>(0x1);
    std::unique_ptr<QWidget> orphan(f.page->createParamWidget("N", 1, -1, 2, 0, 1, 0, 1, &untouched));
    QVERIFY(orphan);
    QCOMPARE(untouched, reinterpret_cast<ConfigParam*>(0x1));
    // The count is unchanged, so the orphan editor is not registered among the page's parameters.
    QCOMPARE(f.page->configParams().size(), before);

    // This call passes no out pointer, yet the parameter is still registered, which is why
    // byDecimals below sits at index before + 2.
    std::unique_ptr<QWidget> spin(f.page->createParamWidget("S", 5, 0x0010, 2, 0.4, 32.6, 0, 1));
    QCOMPARE(static_cast<QSpinBox*>(spin.get())->minimum(), 0);
    // The spin box bounds are rounded to whole numbers: 0.4 gives 0 and 32.6 gives 33.
    QCOMPARE(static_cast<QSpinBox*>(spin.get())->maximum(), 33);

    // A name's third character is kept, for the commit to say it does not fit.
    std::unique_ptr<QWidget> unit(f.page->createParamWidget("U", 1, 0x0111, 14, 0, 65535, 0, 1));
    unit->setEnabled(true); // the unit's answer enables it
    QTest::keyClicks(unit.get(), "kmh");
    QCOMPARE(static_cast<QLineEdit*>(unit.get())->text(), QString("kmh"));
    QVERIFY(!static_cast<QLineEdit*>(unit.get())->validator());

    ConfigParam* byDecimals = nullptr;
    // The decimals argument replaces offset and scale: 7 decimals give a scale of 10^-7, and the
    // trailing true marks the id's slot as holding a float word.
    std::unique_ptr<QWidget> g(f.page->createParamWidgetByDecimals("F", 4, 0x2600, 6, -10, 10, 7, &byDecimals, -1,
                                                                    true));
    QCOMPARE(byDecimals->decimals, 7);
    // The scale is compared with a tolerance because 1e-7 has no exact double representation.
    QVERIFY(qAbs(byDecimals->scale - 1e-7) < 1e-20);
    QVERIFY(byDecimals->slot->isFloat);
    // A later declaration of the id does not change the record's kind.
    std::unique_ptr<QWidget> g2(f.page->createParamWidget("F2", 4, 0x2600, 6, -10, 10, 0, 1, nullptr, -1, false));
    QVERIFY(f.page->paramSlot(0x2600)->isFloat);
    // Both declarations share the one slot, in the order they were created.
    QCOMPARE(f.page->paramSlot(0x2600)->params.size(), 2);
    // The index is before + 2 because the spin and unit editors were registered first and the
    // orphan took no place.
    QCOMPARE(f.page->paramIndex(byDecimals), before + 2);
}

void TestConfigPageValues::canIdValidators_data()
{
    QTest::addColumn<int>("valueType");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("acceptable");
    // Value type 15 gets the 13-bit validator and 16 the 29-bit one; a "0x" prefix, a bare "x" or
    // no prefix are all accepted, but a 13-bit text of five digits or a 29-bit text of nine digits
    // is not.
    QTest::newRow("13-bit shown") << 15 << "0x1FFF" << true;
    QTest::newRow("13-bit plain digits") << 15 << "1FF" << true;
    QTest::newRow("13-bit x") << 15 << "x1FF" << true;
    QTest::newRow("13-bit too long") << 15 << "0x12345" << false;
    QTest::newRow("29-bit shown") << 16 << "0x18FF0000" << true;
    QTest::newRow("29-bit too long") << 16 << "0x18FF00000" << false;
    QTest::newRow("not hex") << 16 << "0xZZ" << false;
}

void TestConfigPageValues::canIdValidators()
{
    QFETCH(int, valueType);
    QFETCH(QString, text);
    QFETCH(bool, acceptable);
    PageFixture f;
    // Kind 2 is the hex editor; its validator follows the value type, since both types here get
    // the same 0x1FFFFFFF maximum yet reject different lengths.
    std::unique_ptr<QWidget> w(f.page->createParamWidget("ID", 2, 0x0D03, valueType, 0, 0x1FFFFFFF, 0, 1));
    auto* edit = static_cast<QLineEdit*>(w.get());
    QVERIFY(edit->validator());
    int pos = 0;
    QCOMPARE(edit->validator()->validate(text, pos) == QValidator::Acceptable, acceptable);
    // An 11-bit editor shows four digits and must take them.
    QString shown11 = "0x07FF";
    // The 11-bit validator is fetched from the page directly because no row of the table uses it;
    // 0x07FF has four digits although 0x7FF needs only three.
    QCOMPARE(f.page->canIdValidator(ConfigPage::CanId11Validator)->validate(shown11, pos), QValidator::Acceptable);
}

void TestConfigPageValues::shown_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("valueType");
    QTest::addColumn<int>("offset");
    QTest::addColumn<double>("scale");
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<uint>("hexLow");
    QTest::addColumn<uint>("word");
    QTest::addColumn<QString>("text");
    // The shown value is (raw + offset) × scale: (0x7B + 200) × 0.01 = (123 + 200) × 0.01 = 3.23.
    QTest::newRow("cell voltage") << 1 << 2 << 200 << 0.01 << 2.0 << 4.55 << 0u << 0x7Bu << "3.23";
    // Raw 0 gives 0.0, which is below the 0.1 minimum, so the minimum is shown instead.
    QTest::newRow("below minimum") << 1 << 2 << 0 << 0.1 << 0.1 << 25.5 << 0u << 0u << "0.1";
    // hexLow raises the raw value: 1 is below 0x18FF0000 and shows as that bound, not as
    // 0x18FF0001.
    QTest::newRow("29-bit id held at its low limit") << 2 << 16 << 0 << 1.0 << 0.0 << 4e9 << 0x18FF0000u << 1u
                                                     << "0x18FF0000";
    // A CAN id is shown with "0x" and zero-padded to four digits.
    QTest::newRow("13-bit id") << 2 << 15 << 0 << 1.0 << 0.0 << 8191.0 << 0u << 0x7FFu << "0x07FF";
    // Two characters are packed with the first in the high byte: 0x6D69 shows as "mi", just as
    // "km" is written as 6B6D in submit_data.
    QTest::newRow("distance unit") << 1 << 14 << 0 << 1.0 << 0.0 << 65535.0 << 0u << 0x6D69u << "mi";
    QTest::newRow("immediate") << 3 << 2 << 0 << 1.0 << 0.0 << 1000.0 << 0u << 42u << "42";
    // 1500 × 0.001 = 1.5, and the g format drops the trailing zeros.
    QTest::newRow("g format") << 4 << 2 << 0 << 0.001 << 0.0 << 1000.0 << 0u << 1500u << "1.5";
    // 257 × 0.1 = 25.7, yet the label shows 25: it is neither rounded to 26 nor given a decimal.
    QTest::newRow("label truncates") << 0 << 2 << 0 << 0.1 << 0.0 << 1000.0 << 0u << 257u << "25";
}

void TestConfigPageValues::shown()
{
    QFETCH(int, kind);
    QFETCH(int, valueType);
    QFETCH(int, offset);
    QFETCH(double, scale);
    QFETCH(double, minimum);
    QFETCH(double, maximum);
    QFETCH(uint, hexLow);
    QFETCH(uint, word);
    QFETCH(QString, text);
    PageFixture f;
    ConfigParam* p = nullptr;
    // The trailing arguments keep -1 and false as in the other calls and pass hexLow with an upper
    // bound of 0xFFFFFFFF; only the 29-bit row has a nonzero hexLow.
    std::unique_ptr<QWidget> w(f.page->createParamWidget("P", kind, 0x0204, valueType, minimum, maximum, offset,
                                                         scale, &p, -1, false, hexLow, 0xFFFFFFFFu));
    f.reply(0x0204, word);
    // editState 1 means the shown value is the unit's own.
    QCOMPARE(p->editState, 1);
    QVERIFY(p->slot->valid);
    QVERIFY(w->isEnabled());
    QVERIFY(w->styleSheet().contains("color: black"));
    // Kind 0 is a QLabel; every other kind in shown_data is a line edit.
    const QString shownText = kind == 0 ? static_cast<QLabel*>(w.get())->text() : static_cast<QLineEdit*>(w.get())->text();
    QCOMPARE(shownText, text);
    // Nothing was written by showing it (an immediate editor waits for the load).
    QVERIFY(f.writes.isEmpty());
}

// The user's text, and what goes to the unit (no write: empty).
void TestConfigPageValues::submit_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("valueType");
    QTest::addColumn<int>("offset");
    QTest::addColumn<double>("scale");
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("written");
    // The raw value is value / scale − offset: 3.5 / 0.01 − 200 = 150 = 0x96; lastWrite gives the
    // id and the raw word in hex.
    QTest::newRow("cell voltage") << 1 << 0x0004 << 2 << 200 << 0.01 << 2.0 << 4.55 << "3.5" << "0004=96";
    // A comma is taken as the decimal point, so "3,5" writes the same word as "3.5".
    QTest::newRow("comma decimal") << 1 << 0x0004 << 2 << 200 << 0.01 << 2.0 << 4.55 << "3,5" << "0004=96";
    // 9 is held at the 4.55 maximum: 455 − 200 = 255 = 0xFF.
    QTest::newRow("held at the maximum") << 1 << 0x0004 << 2 << 200 << 0.01 << 2.0 << 4.55 << "9" << "0004=FF";
    QTest::newRow("not a number") << 1 << 0x0004 << 2 << 200 << 0.01 << 2.0 << 4.55 << "abc" << "";
    QTest::newRow("distance unit") << 1 << 0x0111 << 14 << 0 << 1.0 << 0.0 << 65535.0 << "km" << "0111=6B6D";
    QTest::newRow("hex id") << 2 << 0x0D03 << 15 << 0 << 1.0 << 0.0 << 8191.0 << "0x1AB" << "0D03=1AB";
    // 0x1FFF exceeds the 2047 maximum and is held at 0x7FF.
    QTest::newRow("hex id held") << 2 << 0x0D03 << 15 << 0 << 1.0 << 0.0 << 2047.0 << "0x1FFF" << "0D03=7FF";
    QTest::newRow("immediate whole") << 3 << 0x0010 << 2 << 0 << 1.0 << 0.0 << 100.0 << "15" << "0010=F";
    // With scale 1 the raw value must be whole, so 1.5 writes nothing.
    QTest::newRow("immediate fraction") << 3 << 0x0010 << 2 << 0 << 1.0 << 0.0 << 100.0 << "1.5" << "";
}

void TestConfigPageValues::submit()
{
    QFETCH(int, kind);
    QFETCH(int, id);
    QFETCH(int, valueType);
    QFETCH(int, offset);
    QFETCH(double, scale);
    QFETCH(double, minimum);
    QFETCH(double, maximum);
    QFETCH(QString, typed);
    QFETCH(QString, written);
    PageFixture f;
    ConfigParam* p = nullptr;
    std::unique_ptr<QWidget> w(f.page->createParamWidget("P", kind, id, valueType, minimum, maximum, offset, scale,
                                                         &p));
    auto* edit = static_cast<QLineEdit*>(w.get());
    // Before the unit's value arrived nothing is written.
    edit->setText(typed);
    // submitParam returns false without a unit value, whatever the text holds.
    QVERIFY(!f.page->submitParam(p));
    QVERIFY(f.writes.isEmpty());

    // The reply refreshes the editor with the unit's value, so the text is typed again before
    // submitting.
    f.reply(id, 0);
    edit->setText(typed);
    f.page->submitParam(p);
    QCOMPARE(f.lastWrite(), written);
    // editState 4 follows a write; when nothing was written it stays at 1, as it was after the
    // reply.
    QCOMPARE(p->editState, written.isEmpty() ? 1 : 4);
}

void TestConfigPageValues::flagWordBitsShareOneWord()
{
    PageFixture f;
    QList<ConfigParam*> boxes;
    std::vector<std::unique_ptr<QWidget>> keep;
    // The tabs' check boxes of the word come first.
    const int before = f.page->paramSlot(0x1600) ? f.page->paramSlot(0x1600)->params.size() : 0;
    for (uint mask : {0x2u, 0x4u, 0x8u}) {
        ConfigParam* p = nullptr;
        // These are kind 7 check boxes on 0x1600 with masks 0x2, 0x4 and 0x8, in that order.
        keep.emplace_back((f.page->createParamWidget("BF", 7, 0x1600, 2, -1, 1, 0, 1, &p)));
        p->bitMask = mask;
        boxes << p;
    }
    QCOMPARE(f.page->paramSlot(0x1600)->params.mid(before), boxes);
    // 6 = 0x2 | 0x4, so the first two boxes are checked and the 0x8 box is not.
    f.reply(0x1600, 6);
    QVERIFY(static_cast<QCheckBox*>(boxes[0]->widget)->isChecked());
    QVERIFY(static_cast<QCheckBox*>(boxes[1]->widget)->isChecked());
    QVERIFY(!static_cast<QCheckBox*>(boxes[2]->widget)->isChecked());
    static_cast<QCheckBox*>(boxes[1]->widget)->setChecked(false);
    f.page->submitParam(boxes[1]);
    // Unchecking the 0x4 box clears only its bit: 6 & ~4 = 2.
    QCOMPARE(f.lastWrite(), QString("1600=2"));
    // A second box of the same word, before the echo, builds on the first write.
    static_cast<QCheckBox*>(boxes[2]->widget)->setChecked(true);
    f.page->submitParam(boxes[2]);
    // 2 | 8 = 0xA: the pending word 2, not the unit's 6, is the base.
    QCOMPARE(f.lastWrite(), QString("1600=A"));

    // A check box without a mask on a one-byte id sets its byte, not 32 bits.
    ConfigParam* whole = nullptr;
    std::unique_ptr<QWidget> w(f.page->createParamWidget("CO", 7, 0x0C88, 2, -1, 1, 0, 1, &whole));
    f.reply(0x0C88, 0);
    static_cast<QCheckBox*>(w.get())->setChecked(true);
    f.page->submitParam(whole);
    QCOMPARE(f.lastWrite(), QString("0C88=FF"));
}

// A written word is not the unit's value until the unit echoes it.
void TestConfigPageValues::writtenWordAwaitsTheEcho()
{
    PageFixture f;
    ConfigParam* p = nullptr;
    std::unique_ptr<QWidget> w(f.page->createParamWidget("P", 1, 0x0004, 2, 2.0, 4.55, 200, 0.01, &p));
    f.reply(0x0004, 0x7B);
    static_cast<QLineEdit*>(w.get())->setText("3.5");
    f.page->submitParam(p);
    // paramValue stays at the unit's 0x7B, while the slot's currentValue already holds the written
    // 0x96.
    QCOMPARE(f.page->paramValue(0x0004), 0x7Bu);
    QCOMPARE(p->slot->currentValue(), 0x96u);
    // The unit keeps its own value: that is what shows.
    f.reply(0x0004, 0x80);
    QCOMPARE(f.page->paramValue(0x0004), 0x80u);
    // (0x80 + 200) × 0.01 = (128 + 200) × 0.01 = 3.28; the echo replaces the pending word, and
    // editState returns from 4 to 1.
    QCOMPARE(static_cast<QLineEdit*>(w.get())->text(), QString("3.28"));
    QCOMPARE(p->editState, 1);
}

void TestConfigPageValues::badReplies()
{
    PageFixture f;
    ConfigParam* p = nullptr;
    std::unique_ptr<QWidget> w(f.page->createParamWidget("P", 1, 0x0004, 2, 2.0, 4.55, 200, 0.01, &p));
    f.reply(0x0004, 0x7B);
    // A CF2 sentence is taken only with exactly a hex id and a hex value; an empty value, a bad
    // id, a missing or bad value, or an extra field all leave the 0x7B from the good reply in
    // place.
    for (const char* line : {"CF2,0004,", "CF2,ZZ,01", "CF2,0004", "CF2,0004,XY", "CF2,0004,01,02"})
        f.page->receiveSentence(line);
    QCOMPARE(f.page->paramValue(0x0004), 0x7Bu);
    QCOMPARE(static_cast<QLineEdit*>(w.get())->text(), QString("3.23"));
    // "CF3" and "RS2" are not this page's.
    f.page->receiveSentence("CF3,0004,01");
    f.page->receiveSentence("RS2,01");
    QCOMPARE(f.page->paramValue(0x0004), 0x7Bu);
}

void TestConfigPageValues::comboWithoutTheValue()
{
    PageFixture f;
    ConfigParam* p = nullptr;
    std::unique_ptr<QWidget> w(f.page->createParamWidget("C", 6, 0x0020, 2, 0, 255, 0, 1, &p));
    // addComboItem gives each item its raw value as data, so a reply selects by data, not by row.
    ConfigPage::addComboItem(w.get(), "one", 1);
    ConfigPage::addComboItem(w.get(), "five", 5);
    auto* combo = static_cast<QComboBox*>(w.get());
    f.reply(0x0020, 5);
    // Raw 5 is the second item's data, so the combo shows index 1.
    QCOMPARE(combo->currentIndex(), 1);
    f.reply(0x0020, 3);
    // No item holds 3, so the combo clears its selection to -1 instead of keeping "five".
    QCOMPARE(combo->currentIndex(), -1);
}

void TestConfigPageValues::editingNeedsTheLoginLevel()
{
    PageFixture f;
    ConfigParam* p = nullptr;
    std::unique_ptr<QWidget> w(f.page->createParamWidget("P", 1, 0x0004, 2, 2.0, 4.55, 200, 0.01, &p));
    ConfigParam* estimator = nullptr;
    std::unique_ptr<QWidget> e(f.page->createParamWidget("E", 6, 0x2000, 2, 0, 3, 0, 1, &estimator));
    ConfigPage::addComboItem(e.get(), "Coulomb", 0);
    ConfigPage::addComboItem(e.get(), "Model", 1);
    QList<bool> soh;
    // The callback records each call; after the estimator reply of 1 it has been called once, with
    // true.
    f.page->setSohVisibility([&soh](bool shown) { soh << shown; });
    // The default firmware has feature 14: level 1 may not edit.
    f.page->accessLevel = 1;
    f.reply(0x0004, 1);
    f.reply(0x2000, 1);
    QVERIFY(!w->isEnabled());
    // The estimator choice, though the firmware has it, follows the login too.
    QVERIFY(!e->isEnabled());
    QCOMPARE(static_cast<QComboBox*>(e.get())->currentIndex(), 1);
    QCOMPARE(soh, QList<bool>{true});
    f.page->accessLevel = 2;
    // Each editor is refreshed after the access level changes; at level 2 both become editable.
    f.page->refreshParamWidget(p, false);
    f.page->refreshParamWidget(estimator, false);
    QVERIFY(w->isEnabled());
    QVERIFY(e->isEnabled());
    // A firmware without feature 14: level 1 edits.
    f.handler.setVersionLine("VR1,BMS1,00001234,2.0.10");
    f.comm.linked = true;
    f.page->accessLevel = 1;
    f.page->refreshParamWidget(p, true);
    QVERIFY(w->isEnabled());
    // Without feature 110 only the first estimator exists.
    f.page->refreshParamWidget(estimator, true);
    QVERIFY(!e->isEnabled());
    // The index is forced back to 0 and the SOH callback's last call is false, even though the
    // unit's 0x2000 value was 1.
    QCOMPARE(static_cast<QComboBox*>(e.get())->currentIndex(), 0);
    QCOMPARE(soh.last(), false);
}

void TestConfigPageValues::flagWord0Reactions()
{
    PageFixture f;
    ConfigParam* ext = nullptr;
    std::unique_ptr<QWidget> box(f.page->createParamWidget("BF12", 7, 0x1600, 2, -1, 1, 0, 1, &ext));
    ext->bitMask = 1u << 11;
    ConfigParam* base = nullptr;
    std::unique_ptr<QWidget> baseEdit(f.page->createParamWidget("Base", 2, 0x0D03, 15, 0, 0x1FFF, 0, 1, &base));
    myTabWidget* tabs = f.page->tabWidget;
    const int canDevices = tabs->indexOf(f.page->canDevicesTab);
    const int masterSlave = tabs->indexOf(f.page->masterSlaveTab);

    // With bits 9 and 11 set, CAN Devices is enabled and Master/Slave is not, and the base id
    // editor takes the 13-bit maximum and validator.
    f.reply(0x1600, (1u << 9) | (1u << 11));
    QVERIFY(tabs->isTabEnabled(canDevices));
    QVERIFY(!tabs->isTabEnabled(masterSlave));
    QCOMPARE(base->maximum, double(0x1FFF));
    QCOMPARE(static_cast<QLineEdit*>(baseEdit.get())->validator(),
             f.page->canIdValidator(ConfigPage::CanId13Validator));

    // With bit 11 cleared, the base id falls to the 11-bit maximum 0x7FF with the matching
    // validator, and Master/Slave is now enabled.
    f.reply(0x1600, (1u << 9) | (1u << 14) | (1u << 23));
    QVERIFY(tabs->isTabEnabled(masterSlave));
    QCOMPARE(base->maximum, double(0x7FF));
    QCOMPARE(static_cast<QLineEdit*>(baseEdit.get())->validator(),
             f.page->canIdValidator(ConfigPage::CanId11Validator));
    // With no bit set, the CAN Devices tab is disabled.
    f.reply(0x1600, 0);
    QVERIFY(!tabs->isTabEnabled(canDevices));
}

void TestConfigPageValues::chargerTypeKeepsPinItems()
{
    PageFixture f;
    std::vector<std::unique_ptr<QWidget>> keep;
    QList<QComboBox*> pins;
    // Seven pin function combos each get their own first item (data 0) and last item (data 42);
    // only the first six ids are rebuilt when the charger type changes.
    for (int id : {0x0807, 0x0809, 0x080A, 0x080B, 0x080C, 0x080E, 0x0801}) {
        keep.emplace_back((f.page->createParamWidget("Pin", 6, id, 2, 0, 255, 0, 1)));
        ConfigPage::addComboItem(keep.back().get(), "PF0 None", 0);
        ConfigPage::addComboItem(keep.back().get(), "PF42 Last", 42);
        pins << static_cast<QComboBox*>(keep.back().get());
    }
    ConfigParam* type = nullptr;
    std::unique_ptr<QWidget> t(f.page->createParamWidget("Type", 6, 0x1800, 2, 0, 255, 0, 1, &type));
    // For charger type 5, the trimmed combos gain four items between the kept first and last,
    // starting with PF19 and with data 21 at index 3.
    f.reply(0x1800, 5);
    for (int i = 0; i < 6; ++i) {
        QCOMPARE(pins[i]->count(), 5 + 1); // + PF23: the default firmware has feature 55
        QVERIFY(pins[i]->itemText(1).startsWith("PF19"));
        QCOMPARE(pins[i]->itemData(3).toInt(), 21);
        QVERIFY(pins[i]->itemText(pins[i]->count() - 1).startsWith("PF42"));
    }
    QCOMPARE(pins[6]->count(), 2); // not one of the trimmed pins
    // Type 0 leaves a single middle item, PF23, so the count is 3 and PF0 and PF42 are still in
    // place.
    f.reply(0x1800, 0);
    for (int i = 0; i < 6; ++i) {
        QCOMPARE(pins[i]->count(), 3);
        QVERIFY(pins[i]->itemText(1).startsWith("PF23"));
    }
}

void TestConfigPageValues::pinReactions()
{
    // The I/O Pins tab's editors of a pin: its function, then its inversion.
    WithParameterTabs tabs;
    PageFixture f;
    const ConfigParamSlot* slot = f.page->paramSlot(0x0805);
    // The tabs declare two parameters on 0x0805; index 1 is the inversion check box.
    QVERIFY(slot && slot->params.size() == 2);
    QWidget* box = slot->params.at(1)->widget;
    // 0x8C marks function 12 as assigned, leaves 14 unassigned, checks the inversion box and shows
    // it.
    f.reply(0x0805, 0x8C);
    QVERIFY(f.page->isPinFunctionAssigned(12));
    QVERIFY(!f.page->isPinFunctionAssigned(14));
    QVERIFY(static_cast<QCheckBox*>(box)->isChecked());
    QVERIFY(!box->isHidden());
    // The value 28 hides the inversion box.
    f.reply(0x0805, 28);
    QVERIFY(box->isHidden());
}

void TestConfigPageValues::widgetGroups()
{
    PageFixture f;
    QWidget holder;
    QList<QWidget*> members;
    for (int i = 0; i < 8; ++i) {
        members << new QLabel(&holder);
        f.page->addToWidgetGroup(members.last(), 11);
        // addToWidgetGroup ignores a widget already in the group, so the size is 8, not 16.
        f.page->addToWidgetGroup(members.last(), 11); // once only
    }
    // The holder is shown so that isVisible reflects each member's own hidden state.
    holder.show();
    QCOMPARE(f.page->widgetGroup(11).size(), 8);
    f.page->setWidgetGroupVisible(11, false);
    ConfigParam* count = nullptr;
    // 0x1815 is the spin count that drives group 11 once feature 151 is reported.
    std::unique_ptr<QWidget> w(f.page->createParamWidget("N", 5, 0x1815, 2, 0, 16, 0, 1, &count));
    // Without the unit reporting feature 151 the count changes nothing.
    f.reply(0x1815, 2);
    QVERIFY(!members[0]->isVisible());
    // Feature n is bit n % 32 of word n / 32, so 151 is bit 23 of word 4.
    f.bitmap.setWords({0, 0, 0, 0, 1u << (151 % 32)});
    f.reply(0x1815, 2);
    // A count of 2 shows the first four of the eight members and hides the rest.
    for (int i = 0; i < 8; ++i)
        QCOMPARE(members[i]->isVisible(), i < 4);
    f.page->showWidgetGroupCount(11, 100);
    // A count past the group's size shows every member.
    QVERIFY(members[7]->isVisible());
    // Shown by firmware support only: these labels are registered nowhere.
    f.page->setWidgetGroupVisible(11, true);
    QVERIFY(!members[0]->isVisible());
    // Groups without members.
    f.page->setWidgetGroupVisible(9, true);
    // Neither call adds a member to a group that has none.
    f.page->showWidgetGroupCount(6, 3);
    QVERIFY(f.page->widgetGroup(9).isEmpty());
}

void TestConfigPageValues::ltoRanges()
{
    PageFixture f;
    ConfigParam* cell = nullptr;
    std::unique_ptr<QWidget> w(f.page->createParamWidget("Cell", 1, 0x0004, 2, 2.0, 4.55, 200, 0.01, &cell));
    ConfigParam* other = nullptr;
    std::unique_ptr<QWidget> o(f.page->createParamWidget("Other", 1, 0x0010, 2, 0.1, 25.5, 0, 0.1, &other));
    ConfigParam* lto = nullptr;
    std::unique_ptr<QWidget> b(f.page->createParamWidget("BF76", 7, 0x1608, 2, -1, 1, 0, 1, &lto));
    lto->bitMask = 1u << 11;
    f.reply(0x0004, 150);
    // (150 + 200) × 0.01 = 3.50.
    QCOMPARE(static_cast<QLineEdit*>(w.get())->text(), QString("3.50"));
    f.reply(0x1608, 1u << 11);
    QVERIFY(f.page->isLtoSupportEnabled());
    // With the LTO bit the offset drops from 200 to 100: (150 + 100) × 0.01 = 2.50, and the
    // minimum and maximum both move down by 1.0, to 1.0 and 3.55.
    QCOMPARE(static_cast<QLineEdit*>(w.get())->text(), QString("2.50"));
    QCOMPARE(cell->minimum, 1.0);
    QCOMPARE(cell->maximum, 3.55);
    // Only the cell-voltage editor is shifted; 0x0010 keeps its 0.1 minimum.
    QCOMPARE(other->minimum, 0.1);
    f.reply(0x1608, 0);
    QCOMPARE(static_cast<QLineEdit*>(w.get())->text(), QString("3.50"));
    QCOMPARE(cell->maximum, 4.55);
    QCOMPARE(cell->offset, 200);
    // The flag is the linked unit's: it goes with its link.
    f.reply(0x1608, 1u << 11);
    QCOMPARE(cell->offset, 100);
    // Losing the link clears the LTO flag and puts the offset back to 200.
    f.page->setConnected(false);
    QVERIFY(!f.page->isLtoSupportEnabled());
    QCOMPARE(cell->offset, 200);
    // A SCiB firmware has LTO cells whatever the flag says.
    f.page->applyCellVoltageRanges("2.5.0_SCiB", false);
    QCOMPARE(cell->offset, 100);
}

void TestConfigPageValues::chargingStateAndGeneration()
{
    PageFixture f;
    // CS1 and CS2 each set or clear their own bit of chargingState: first 1, then 1 | 2 = 3, then
    // 3 without 1 = 2.
    f.page->receiveSentence("CS1,01");
    QCOMPARE(int(f.page->chargingState), 1);
    f.page->receiveSentence("CS2,01");
    QCOMPARE(int(f.page->chargingState), 3);
    f.page->receiveSentence("CS1,00");
    QCOMPARE(int(f.page->chargingState), 2);
    // CS4, and a CS3 without a value, leave the state as it was.
    f.page->receiveSentence("CS4,01");
    f.page->receiveSentence("CS3");
    QCOMPARE(int(f.page->chargingState), 2);
    f.page->receiveSentence("CS12,01"); // no charger state
    QCOMPARE(int(f.page->chargingState), 2);

    struct Case { const char* line; int generation; };
    // BMS1 and BMS3 are generation 1 and BMS2 is generation 2; an unknown model, or a sentence
    // other than VR1, gives 0.
    for (Case c : {Case{"VR1,BMS1,1,2.5.0", 1}, Case{"VR1,BMS3,1,2.0.9", 1}, Case{"VR1,BMS2,1,2.5.0", 2},
                   Case{"VR1,XYZ,1,2.5.0", 0}, Case{"VR12,BMS1,1,2.5.0", 0}}) {
        PageFixture g;
        g.page->slotReceivedVersionString(c.line);
        QCOMPARE(g.page->unitGeneration(), c.generation);
        // Known until the link goes: a later line changes nothing.
        g.page->slotReceivedVersionString("VR1,BMS2,1,2.5.0");
        // A known generation stays; only an unknown one (0) is set by the later BMS2 line, to 2.
        QCOMPARE(g.page->unitGeneration(), c.generation ? c.generation : 2);
    }
}

void TestConfigPageValues::tabsAfterConstruction()
{
    PageFixture f;
    QStringList titles;
    for (int i = 0; i < f.page->tabWidget->count(); ++i)
        titles << f.page->tabWidget->tabText(i);
    // The page builds these thirteen tabs, in this order, even with buildParameterTabs off.
    QCOMPARE(titles, (QStringList{"Management", "General", "CAN", "Charging", "SOC / SOH", "Protections", "Warnings",
                                  "Reductions", "Controls", "I/O Pins", "CGMs Map", "CAN Devices", "Master/Slave"}));
    // There are five security buttons, and the first reads "Login...".
    QCOMPARE(f.page->securityButtons.size(), 5);
    QCOMPARE(f.page->securityButtons.first()->text(), QString("Login..."));
}

void TestConfigPageValues::linkLossGreysEverything()
{
    PageFixture f;
    ConfigParam* p = nullptr;
    std::unique_ptr<QWidget> w(f.page->createParamWidget("P", 1, 0x0004, 2, 2.0, 4.55, 200, 0.01, &p));
    f.reply(0x0004, 0x7B);
    f.page->slotReceivedVersionString("VR1,BMS2,1,2.5.0");
    QVERIFY(w->isEnabled());
    f.page->setConnected(false);
    // setConnected(false) invalidates the slot, sends editState back to 0, greys and disables the
    // editor, and forgets the generation learned from the version line.
    QVERIFY(!p->slot->valid);
    QCOMPARE(p->editState, 0);
    QVERIFY(!w->isEnabled());
    QVERIFY(w->styleSheet().contains("color: white"));
    QCOMPARE(f.page->unitGeneration(), 0);
    // Nothing is written for a value the page no longer holds.
    QVERIFY(!f.page->submitParam(p));
}

// The row the tab builders lay out: caption, editor, unit, each shown by the
// parameter's feature; the fold hides when none of its rows shows.
void TestConfigPageValues::standardRow()
{
    PageFixture f;
    QGridLayout* grid = nullptr;
    std::unique_ptr<WidgetFold> fold(f.page->createParamGroup("Limits", &grid));
    QVERIFY(grid);
    // addParamRow takes the grid, the row, caption, unit, tip text, parameter name, kind, id,
    // value type, minimum, maximum, offset, scale and a required feature, which is 0 here.
    const ConfigPage::ParamRow row = f.page->addParamRow(grid, 0, "Maximum", "V", "Highest cell voltage", "BF Max", 1,
                                                         0x0005, 2, 2.0, 4.55, 200, 0.01, 0);
    QVERIFY(row.editor && row.caption && row.unit && row.tip && row.param);
    // The caption sits in column 0, the editor in column 1 and the unit in column 2 of the given
    // row.
    QCOMPARE(grid->itemAtPosition(0, 0)->widget(), static_cast<QWidget*>(row.caption));
    QCOMPARE(grid->itemAtPosition(0, 1)->widget(), row.editor);
    QCOMPARE(grid->itemAtPosition(0, 2)->widget(), static_cast<QWidget*>(row.unit));
    QCOMPARE(row.param->paramId(), 0x0005);
    fold->show();
    // updateFeatureVisibility takes the firmware version string and shows or hides each row by its
    // feature.
    f.page->updateFeatureVisibility("2.5.0");
    QVERIFY(row.caption->isVisibleTo(fold.get()));
    QVERIFY(row.unit->isVisibleTo(fold.get()));
    QVERIFY(fold->isVisible());

    // A group whose only row needs a feature the firmware lacks is hidden.
    QGridLayout* grid2 = nullptr;
    std::unique_ptr<WidgetFold> fold2(f.page->createParamGroup("Other", &grid2));
    const ConfigPage::ParamRow row2 = f.page->addParamRow(grid2, 0, "X", "", "tip", "X", 1, 0x0006, 2, 0, 10, 0, 1,
                                                          145);
    fold2->show();
    f.page->updateFeatureVisibility("2.5.0");
    QVERIFY(!row2.editor->isVisibleTo(fold2.get()));
    QVERIFY(!fold2->isVisible());
}

void TestConfigPageValues::tabShortcuts()
{
    PageFixture f;
    QShortcut* ctrl3 = nullptr;
    int valid = 0;
    // The loop counts the page's shortcuts that have a key and picks out Ctrl+3.
    for (QShortcut* s : f.page->findChildren<QShortcut*>()) {
        if (s->key() == QKeySequence("Ctrl+3"))
            ctrl3 = s;
        if (!s->key().isEmpty())
            ++valid;
    }
    QVERIFY(ctrl3);
    QCOMPARE(valid, 10); // the tabs from 10 on have no key
    emit ctrl3->activated();
    // Ctrl+N selects tab N counted from 0: tab 3 is "Charging", after Management, General and CAN.
    QCOMPARE(f.page->tabWidget->tabText(f.page->tabWidget->currentIndex()), QString("Charging"));
}

// The cell model page declares its editors through this page: float words
// show their single-precision value, a text submit writes the word.
void TestConfigPageValues::cellModelEditorsThroughThePage()
{
    PageFixture f;
    // Constructing SocCustomProfile on the page declares its editors there, among them the float
    // slot 0x2600.
    std::unique_ptr<SocCustomProfile> profile(new SocCustomProfile(f.page.get(), nullptr));
    ConfigParamSlot* r0 = f.page->paramSlot(0x2600);
    QVERIFY(r0 && r0->isFloat);
    const float value = 0.0012345f;
    quint32 bits;
    // The float's bits are copied into the 32-bit word the unit would send.
    std::memcpy(&bits, &value, 4);
    f.reply(0x2600, bits);
    // A float slot shows its word read as single precision.
    QCOMPARE(f.page->paramText(0x2600), QString("0.0012345"));
    f.reply(0x0102, 100);
    f.page->submitParamText(0x0102, "12.5");
    // 12.5 is written as the raw word 0x7D, which is 125.
    QCOMPARE(f.lastWrite(), QString("0102=7D"));
    f.page->submitParamText(0x2600, "0.5");
    const float half = 0.5f;
    std::memcpy(&bits, &half, 4);
    // A float submit writes the single-precision bits of 0.5, compared here as the raw word.
    QCOMPARE(f.writes.last().second, bits);
}

QTEST_MAIN(TestConfigPageValues)
#include "tst_configpage_values.moc"
