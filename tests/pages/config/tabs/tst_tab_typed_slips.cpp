// Slips typed into the configuration editors of the main window linked to
// the emulated unit, left by every way a user leaves a field: Tab, a click
// on another editor, another page of the window, Return. The unit gets
// exactly the typed value or nothing: a text the editor cannot hold exactly
// stays as typed, with a note saying why and what the editor takes, and an
// emptied editor shows the unit's value again with a note. Never a limit or
// a number the text passed through on its way.
#include "LinkedWindow.h"

#include "EditorNote.h"
#include "ParamConversion.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLineEdit>
#include <QSpinBox>

#include <memory>

namespace {

struct Kind
{
    const char* tag;
    const char* tab;
    const char* name;
    const char* neighbour; // another editor of the tab, clicked to leave
};

const Kind kKinds[] = {
    {"two decimals", "Charging", "Allowed Disbalance", "Fully Charged voltage"},
    {"one decimal", "General", "Capacity", "Current sensor Deadzone"},
    {"whole degrees", "Protections", "Maximum Critical Temperature", "Minimum Allowed Cell Voltage"},
    {"whole number", "CAN", "BMS Node Id", "CANopen Node Heartbeat Period"},
    {"spin box", "Master/Slave", "Number of CU in Master/Slave configuration 2", ""},
    {"identifier", "CAN", "BMS CAN ID Base", "BMS Node Id"},
};

enum class Way { Tab, Click, Page, Return };

} // namespace

class TestTabTypedSlips : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase() { w.reset(); }
    void slips_data();
    void slips();

private:
    bool leave(QWidget* editor, const QString& tab, const QString& neighbour, Way way);

    std::unique_ptr<LinkedWindow> w;
};

void TestTabTypedSlips::initTestCase()
{
    QFontDatabase::addApplicationFont(QStringLiteral(":/tahoma.ttf"));
    QApplication::setFont(QFont(QStringLiteral("Tahoma"), 8));
    w.reset(new LinkedWindow);
    QCOMPARE(w->open(), QString());
}

void TestTabTypedSlips::slips_data()
{
    QTest::addColumn<QString>("tab");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("neighbour");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("written"); // the word sent; empty: nothing
    QTest::addColumn<QString>("note");    // a part of the note; empty: none
    QTest::addColumn<int>("way");
    const char* sign = "Negative values are not allowed here";
    const char* whole = "Whole numbers only here";
    const char* number = "Only a number fits here";
    const char* hex = "Only up to 8 hexadecimal digits";
    const char* emptied = "An emptied field is no value";
    // Per kind: the typed texts, what the unit gets and the note.
    struct Case
    {
        const char* typed;
        const char* written;
        const char* note;
    };
    const QVector<QVector<Case>> cases = {
        {{"0.05", "05", ""}, {"-5", "", sign}, {"1.2345", "", "Only 2 decimals here"},
         {"1,500", "", "Only 2 decimals here"}, {"2.5", "", "(it takes 0.00 to 0.20)"},
         {"  7", "", "(it takes 0.00 to 0.20)"}, {"12a", "", number}, {"0.21", "", "outside the range"},
         {"", "", emptied}},
        {{"2.5", "0019", ""}, {"-5", "", sign}, {"1.2345", "", "Only one decimal here"},
         {"1,500", "", "Only one decimal here"}, {"  7", "0046", ""}, {"12a", "", number},
         {"6553.6", "", "(it takes 0.1 to 6553.5)"}, {"0", "", "(it takes 0.1 to 6553.5)"}, {"", "", emptied}},
        {{"60", "A0", ""}, {"-5", "", sign}, {"1.2345", "", whole}, {"1,500", "", whole}, {"2.5", "", whole},
         {"  7", "", "(it takes 20 to 155)"}, {"12a", "", number}, {"156", "", "(it takes 20 to 155)"},
         {"19", "", "(it takes 20 to 155)"}, {"", "", emptied}},
        {{"-5", "", sign}, {"1.2345", "", whole}, {"1,500", "", whole}, {"2.5", "", whole}, {"  7", "07", ""},
         {"12a", "", number}, {"128", "", "(it takes 1 to 127)"}, {"0", "", "(it takes 1 to 127)"},
         {"", "", emptied}},
        {{"-5", "", sign}, {"1.2345", "", whole}, {"1,500", "", whole}, {"2.5", "", whole}, {"  7", "07", ""},
         {"12a", "", number}, {"14", "", "(it takes 0 to 13)"}, {"", "", emptied}},
        {{"-5", "", sign}, {"1.2345", "", hex}, {"1,500", "", hex}, {"2.5", "", hex}, {"  7", "0007", ""},
         {"12a", "012A", ""}, {"0x800", "", "(it takes 0x0000 to 0x07FF)"}, {"", "", emptied}},
    };
    const QPair<const char*, Way> ways[] = {
        {"Tab", Way::Tab}, {"click", Way::Click}, {"page", Way::Page}, {"Return", Way::Return}};
    for (int k = 0; k < int(std::size(kKinds)); ++k) {
        const Kind& kind = kKinds[k];
        for (const auto& way : ways) {
            if (way.second == Way::Click && !*kind.neighbour)
                continue;
            // Every slip left by Tab; the other ways with the first text, a
            // minus sign and an emptied field.
            for (const Case& c : cases.at(k)) {
                const bool few = &c == &cases.at(k).front() || QByteArray(c.typed) == "-5" || !*c.typed;
                if (way.second != Way::Tab && !few)
                    continue;
                QTest::addRow("%s, \"%s\", %s", kind.tag, c.typed, way.first)
                    << QString(kind.tab) << QString(kind.name) << QString(kind.neighbour) << QString(c.typed)
                    << QString(c.written) << QString(c.note) << int(way.second);
            }
        }
    }
}

bool TestTabTypedSlips::leave(QWidget* editor, const QString& tab, const QString& neighbour, Way way)
{
    switch (way) {
    case Way::Tab:
        return testkit::leave(editor);
    case Way::Click: {
        ConfigParam* other = w->param(tab, neighbour);
        return other && testkit::leave(editor, testkit::Leave::clickingOn(other->widget));
    }
    case Way::Page: {
        QListWidget* list = w->rig.window->pageList();
        const int config = w->rig.window->pageStack()->indexOf(w->page);
        // Another page, then back.
        return testkit::clickRow(list, config == 0 ? 1 : 0) && testkit::clickRow(list, config);
    }
    case Way::Return:
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        return true;
    }
    return false;
}

void TestTabTypedSlips::slips()
{
    QFETCH(QString, tab);
    QFETCH(QString, name);
    QFETCH(QString, neighbour);
    QFETCH(QString, typed);
    QFETCH(QString, written);
    QFETCH(QString, note);
    QFETCH(int, way);
    EditorNote::hideNote();
    ConfigParam* p = w->param(tab, name);
    QVERIFY(p);
    QWidget* editor = p->widget;
    auto* edit = qobject_cast<QLineEdit*>(editor);
    auto* spin = qobject_cast<QSpinBox*>(editor);
    QVERIFY(edit || spin);
    auto text = [&] { return edit ? edit->text() : spin->text(); };
    QTRY_VERIFY_WITH_TIMEOUT(!p->slot->pending, LinkedWindow::kWaitMs);
    const QString before = text();
    w->rig.sim.clearReceived();
    QVERIFY(testkit::clickInto(editor));
    QWidget* target = QApplication::focusWidget();
    QTest::keyClick(target, Qt::Key_A, Qt::ControlModifier);
    // Emptied as a user does, key by key: on its way the text is other numbers.
    if (typed.isEmpty())
        for (int i = 0; i < 12; ++i)
            QTest::keyClick(target, Qt::Key_Backspace);
    else
        QTest::keyClicks(target, typed);
    QVERIFY(leave(editor, tab, neighbour, Way(way)));
    QVERIFY(w->settle());
    QCOMPARE(w->writes(p->paramId()), written.isEmpty() ? QStringList() : QStringList{written});
    const EditorNote* shown = EditorNote::current();
    if (note.isEmpty()) {
        QVERIFY2(!shown || shown->editor() != editor, qPrintable(shown ? shown->text() : QString()));
        QTRY_VERIFY_WITH_TIMEOUT(!p->slot->pending, LinkedWindow::kWaitMs);
        if (edit && p->widgetKind == ParamConversion::HexLineEdit)
            QCOMPARE(text().toUInt(nullptr, 16), typed.trimmed().toUInt(nullptr, 16));
        else
            QCOMPARE(text().toDouble(), typed.toDouble());
        return;
    }
    QTRY_VERIFY(EditorNote::current() && EditorNote::current()->isVisible());
    QCOMPARE(EditorNote::current()->editor(), editor);
    QVERIFY2(EditorNote::current()->text().contains(note), qPrintable(EditorNote::current()->text()));
    if (typed.isEmpty()) {
        QCOMPARE(text(), before);
        QVERIFY(p->editState != ConfigPage::Edited);
        return;
    }
    // Stands as typed until Escape puts the unit's value back.
    QCOMPARE(text(), typed);
    QCOMPARE(p->editState, int(ConfigPage::Edited));
    QVERIFY(testkit::clickInto(editor));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCOMPARE(text(), before);
    QVERIFY(p->editState != ConfigPage::Edited);
}

QTEST_MAIN(TestTabTypedSlips)
#include "tst_tab_typed_slips.moc"
