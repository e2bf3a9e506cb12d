// Slips typed into the editors of the main window linked to the emulated
// unit (the configuration editors, the distance unit's name, a new
// password, the date and time, the temperature dependency and the display
// unit's sleep time), left by every way a user leaves a field: Tab, a click
// on another editor, another page of the window, Return. The unit gets
// exactly the typed value or nothing: a text the editor cannot hold exactly
// stays as typed, with a note saying why and what the editor takes, and an
// emptied editor shows the unit's value again with a note. Never a limit or
// a number the text passed through on its way. A slip standing when the
// link ends is no write lost; a value that did not reach the unit is named
// as the window shows it.
#include "LinkedWindow.h"

#include "ButtonImageGallery.h"
#include "ConfigPrompter.h"
#include "DisplayPacket.h"
#include "DisplayUnit.h"
#include "DisplayUnitSim.h"
#include "EditorNote.h"
#include "ExternalComponentsPage.h"
#include "JobRunner.h"
#include "Log.h"
#include "LogLines.h"
#include "ParamConversion.h"
#include "PortList.h"
#include "SocCustomProfile.h"
#include "TemperatureDependencyEditWidget.h"
#include "myRadioBox.h"
#include "usbport.h"

#include <QApplication>
#include <QDateTimeEdit>
#include <QFontDatabase>
#include <QInputDialog>
#include <QLineEdit>
#include <QScopeGuard>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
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
    {"name", "SOC / SOH", "Distance unit name", "Distance safety margin"},
    {"half degrees", "Controls", "Battery Set temperature", ""},
};

enum class Way { Tab, Click, Page, Return };

constexpr char kXon = 0x11;
constexpr char kSlipMark[] = "#d00000";

// Runs step with the modal dialog the window opens next, once it shows.
void withNextDialog(const std::function<void(QWidget*)>& step)
{
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, step] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        step(modal);
    });
    poll->start();
}

// The sleep times written to the display unit (its parameter 2).
QList<quint32> sleepWrites(const QList<DisplayUnitSim::Received>& record)
{
    QList<quint32> out;
    for (const auto& r : record)
        if (r.command == CmdParam && readLe(r.payload, 0, 4) == 1 && readLe(r.payload, 4, 4) == 2)
            out << readLe(r.payload, 8, 4);
    return out;
}

// Types text key by key; a character beyond ASCII as its own key's text.
void typeText(QWidget* target, const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x80)
            QTest::keyClick(target, char(c.unicode()));
        else
            QTest::sendKeyEvent(QTest::Click, target, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

bool noteAt(QWidget* editor, const QString& part)
{
    const EditorNote* note = EditorNote::current();
    if (!note || note->editor() != editor || !note->isVisible() || !note->text().contains(part)) {
        qWarning("note: %s", note ? qPrintable(note->text()) : "none");
        return false;
    }
    return true;
}

} // namespace

class TestTabTypedSlips : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void slips_data() { slipRows(0, 6); }
    void slips();
    void slipsOfNamesAndSteps_data() { slipRows(6, 8); }
    void slipsOfNamesAndSteps() { slips(); }
    void newPasswordIsOneTheFileCarries();
    void dateAndTimeAsTyped();
    void temperatureCoefficientOnTheUnitsSteps();
    void displayUnitSleepTime_data();
    void displayUnitSleepTime();
    void notSentValuesByCaptionAndTab();
    void slipOutlivesTheLink();

private:
    // The rows of the kinds from first up to (not including) last.
    void slipRows(int first, int last);
    bool leave(QWidget* editor, const QString& tab, const QString& neighbour, Way way);
    // The display unit's page opened from External components, its unit read.
    bool openDisplayUnit();

    std::unique_ptr<LinkedWindow> w;
    QTemporaryDir dir;
    std::unique_ptr<DisplayUnitSim> display;
    DisplayUnit* displayWindow = nullptr;
};

void TestTabTypedSlips::initTestCase()
{
    QFontDatabase::addApplicationFont(QStringLiteral(":/tahoma.ttf"));
    QApplication::setFont(QFont(QStringLiteral("Tahoma"), 8));
    w.reset(new LinkedWindow);
    // The estimator whose cell model the SOC / SOH tab shows.
    w->rig.sim.setParam(0x2000, 1);
    QCOMPARE(w->open(), QString());
}

void TestTabTypedSlips::cleanupTestCase()
{
    EditorNote::hideNote();
    w.reset();
    display.reset();
    setSystemPortLister(nullptr);
}

void TestTabTypedSlips::slipRows(int first, int last)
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
    const char* hex = "(it takes 0x0000 to 0x07FF)";
    const char* emptied = "An emptied field is no value";
    const char* longer = "longer than the field holds";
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
         {"12a", "012A", ""}, {"0x800", "", hex}, {"", "", emptied}},
        // Two characters of one byte each: a third is kept and said, never
        // dropped; one character is a name of its own.
        {{"mi", "6D69", ""}, {"-5", "2D35", ""}, {"k", "6B00", ""}, {"12a", "", longer}, {"  7", "", longer},
         {" k", "", "does not begin with a space"}, {"k\u20AC", "", "cannot be stored"}, {"", "", emptied}},
        // Half degrees from -20.0: a value between two steps is not rounded
        // to either.
        {{"21.5", "53", ""}, {"-5", "", sign}, {"21.3", "", "(it takes 0.0 to 85.0 in steps of 0.5)"},
         {"85.5", "", "(it takes 0.0 to 85.0 in steps of 0.5)"}, {"", "", emptied}},
    };
    const QPair<const char*, Way> ways[] = {
        {"Tab", Way::Tab}, {"click", Way::Click}, {"page", Way::Page}, {"Return", Way::Return}};
    for (int k = first; k < last; ++k) {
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
                    << QString(kind.tab) << QString(kind.name) << QString(kind.neighbour)
                    << QString::fromUtf8(c.typed) << QString(c.written) << QString(c.note) << int(way.second);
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
        const int shown = list->currentRow();
        // Another page, then back.
        return testkit::clickRow(list, shown == 0 ? 1 : 0) && testkit::clickRow(list, shown);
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
        typeText(target, typed);
    QVERIFY(leave(editor, tab, neighbour, Way(way)));
    QVERIFY(w->settle());
    QCOMPARE(w->writes(p->paramId()), written.isEmpty() ? QStringList() : QStringList{written});
    const EditorNote* shown = EditorNote::current();
    if (note.isEmpty()) {
        QVERIFY2(!shown || shown->editor() != editor, qPrintable(shown ? shown->text() : QString()));
        QTRY_VERIFY_WITH_TIMEOUT(!p->slot->pending, LinkedWindow::kWaitMs);
        if (p->valueType == ParamConversion::TwoChars)
            QCOMPARE(text(), typed);
        else if (edit && p->widgetKind == ParamConversion::HexLineEdit)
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
        // The note speaks of the emptied field: typing anew ends it.
        QVERIFY(testkit::clickInto(editor));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
        QVERIFY(!EditorNote::current());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QCOMPARE(text(), before);
        return;
    }
    // Stands as typed, marked, until Escape puts the unit's value back.
    QCOMPARE(text(), typed);
    QCOMPARE(p->editState, int(ConfigPage::Edited));
    QVERIFY(editor->styleSheet().contains(kSlipMark));
    QVERIFY(testkit::clickInto(editor));
    QVERIFY(EditorNote::current() && EditorNote::current()->editor() == editor);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCOMPARE(text(), before);
    QVERIFY(p->editState != ConfigPage::Edited);
    QVERIFY(!EditorNote::current());
}

// "Set password..." takes only a password a configuration file can carry:
// one with a letter of Latin-1 beyond ASCII is said at its field, which
// stays open, and nothing is sent; the one corrected reaches the unit.
void TestTabTypedSlips::newPasswordIsOneTheFileCarries()
{
    ConfigPrompter dialogs;
    w->page->setPrompter(&dialogs);
    const auto scripted = qScopeGuard([this] { w->page->setPrompter(&w->rig.prompter); });
    w->rig.sim.clearReceived();
    QStringList steps;
    const auto type = [](QWidget* dialog, const QString& text) {
        auto* field = dialog->findChild<QLineEdit*>();
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        typeText(field, text);
        QTest::keyClick(field, Qt::Key_Return);
        return field;
    };
    withNextDialog([&](QWidget* first) {
        QLineEdit* field = type(first, QString::fromUtf8("K\u00E4se123"));
        // Still open, said at the field.
        if (first->isVisible() && noteAt(field, "without accents"))
            steps << "said";
        type(first, "Kase1234");
        withNextDialog([&](QWidget* second) {
            steps << static_cast<QInputDialog*>(second)->windowTitle();
            type(second, "Kase1234");
        });
    });
    QVERIFY(testkit::press(w->page->setPasswordButton));
    QCOMPARE(steps, (QStringList{"said", "Re-enter the password"}));
    QTRY_COMPARE_WITH_TIMEOUT(w->rig.received("PW2"), QStringList{"PW2,Kase1234"}, LinkedWindow::kWaitMs);
}

// The 30th of February typed into the day: the editor takes the 3rd and
// moves the 0 on into the hour, and would set the 3rd at the hour it held
// before. That text stays as it stands and is said; neither Return nor OK
// sets a date and time other than the one shown.
void TestTabTypedSlips::dateAndTimeAsTyped()
{
    ConfigPrompter dialogs;
    w->page->setPrompter(&dialogs);
    const auto scripted = qScopeGuard([this] { w->page->setPrompter(&w->rig.prompter); });
    w->rig.sim.clearReceived();
    QString typed;
    QString wouldSet;
    bool saidOnReturn = false;
    bool saidOnOk = false;
    withNextDialog([&](QWidget* dialog) {
        auto* edit = dialog->findChild<QDateTimeEdit*>();
        edit->setDateTime(QDateTime(QDate(2024, 2, 10), QTime(12, 0)));
        edit->setFocus();
        edit->setSelectedSection(QDateTimeEdit::DaySection);
        QTest::keyClicks(edit, "30");
        typed = edit->text();
        wouldSet = edit->dateTime().toString("yyyy-MM-dd  hh:mm:ss");
        QTest::keyClick(edit, Qt::Key_Return);
        saidOnReturn = dialog->isVisible() && noteAt(edit, "(it takes 2000-01-01  00:00:00 to");
        QTest::mouseClick(testkit::buttonIn(dialog, "OK"), Qt::LeftButton);
        saidOnOk = dialog->isVisible() && edit->text() == typed && noteAt(edit, "Nothing was set");
        QTest::mouseClick(testkit::buttonIn(dialog, "Cancel"), Qt::LeftButton);
    });
    QAbstractButton* button = testkit::buttonIn(w->page, "Set Date and Time of BMS...");
    QVERIFY(button);
    w->rig.prompter.answers = {QMessageBox::Yes};
    QVERIFY(testkit::press(button));
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QVERIFY2(typed != wouldSet, qPrintable(typed));
    QVERIFY(saidOnReturn);
    QVERIFY(saidOnOk);
    QVERIFY(w->settle());
    QCOMPARE(w->rig.received("TD1"), QStringList());
}

// The SOC temperature coefficient C1 is kept in steps of 0.1: 0.12 stays as
// typed and is said, and "Commit changes" writes the unit's own C1 for it;
// 0.3 is written as it is. The slider offers only the unit's steps.
void TestTabTypedSlips::temperatureCoefficientOnTheUnitsSteps()
{
    constexpr quint16 kC1 = 0x2A04;
    auto* profile = w->page->findChild<SocCustomProfile*>();
    QVERIFY(profile);
    QAbstractButton* open = testkit::buttonIn(profile, QString::fromUtf8("f(t\u00B0)"));
    QVERIFY(open);
    QVERIFY(testkit::press(open));
    TemperatureDependencyEditWidget* editor = profile->temperatureEditor();
    QTRY_VERIFY(editor->isVisible());
    const quint32 held = w->rig.sim.param(kC1);
    QCOMPARE(editor->slider(0)->minimum(), -5);
    QCOMPARE(editor->slider(0)->maximum(), 5);
    QLineEdit* c1 = editor->editor(0);
    const QString before = c1->text();
    w->rig.sim.clearReceived();
    QVERIFY(testkit::typeInto(c1, "0.12"));
    QCOMPARE(c1->text(), QString("0.12"));
    QVERIFY(noteAt(c1, "(it takes -0.5 to 0.5 in steps of 0.1)"));
    QVERIFY(testkit::press(testkit::buttonIn(editor, "Commit changes")));
    // The commit is a job: a second press while it runs adds nothing.
    JobRunner* runner = w->page->jobRunner();
    QVERIFY(runner);
    QTRY_VERIFY_WITH_TIMEOUT(!runner->isRunning(), LinkedWindow::kWaitMs);
    for (const QString& word : w->writes(kC1))
        QCOMPARE(word.toUInt(nullptr, 16), held);
    QCOMPARE(w->rig.sim.param(kC1), held);
    QCOMPARE(c1->text(), QString("0.12"));
    // Escape brings back the unit's value.
    QVERIFY(testkit::clickInto(c1));
    QTest::keyClick(c1, Qt::Key_Escape);
    QCOMPARE(c1->text(), before);
    QVERIFY(!EditorNote::current());

    QVERIFY(testkit::typeInto(c1, "0.3"));
    QCOMPARE(editor->slider(0)->value(), 3);
    QVERIFY(testkit::press(testkit::buttonIn(editor, "Commit changes")));
    QTRY_COMPARE_WITH_TIMEOUT(w->rig.sim.param(kC1), 3u, LinkedWindow::kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!runner->isRunning(), LinkedWindow::kWaitMs);
    editor->close();
}

bool TestTabTypedSlips::openDisplayUnit()
{
    if (!display) {
        display.reset(new DisplayUnitSim);
        if (!display->start(dir.filePath("ttyDisplay")))
            return false;
        display->setParam(2, 45);
        PortEntry entry;
        entry.name = "ttyDisplay";
        entry.systemLocation = display->portPath();
        entry.description = "CP2102 USB to UART Bridge Controller";
        entry.vendorId = 0x10C4;
        entry.productId = 0xEA60;
        entry.hasIds = true;
        setSystemPortLister([entry] { return QList<PortEntry>{entry}; });
        QListWidget* list = w->rig.window->pageList();
        if (!testkit::clickRow(list, list->count() - 1))
            return false;
        const auto pictures = w->rig.window->extComponentsPage()->findChildren<ClickableLabel*>();
        if (pictures.isEmpty())
            return false;
        QTest::mouseClick(pictures.first(), Qt::LeftButton);
        displayWindow = w->rig.window->extComponentsPage()->findChild<DisplayUnit*>();
    }
    return displayWindow && QTest::qWaitFor([this] {
               return displayWindow->isVisible() && displayWindow->flags().paramsLoaded
                      && displayWindow->sleepTimeEdit()->isEnabled()
                      && displayWindow->sleepTimeEdit()->text() == QString::number(display->param(2));
           }, LinkedWindow::kWaitMs);
}

void TestTabTypedSlips::displayUnitSleepTime_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("way");
    QTest::addColumn<int>("written"); // -1: nothing
    QTest::addColumn<QString>("note");
    const int tab = int(Way::Tab);
    QTest::newRow("a time, Tab") << "77" << tab << 77 << "";
    QTest::newRow("a time, a click") << "90" << int(Way::Click) << 90 << "";
    QTest::newRow("a time, another page") << "120" << int(Way::Page) << 120 << "";
    QTest::newRow("a time, Return") << "60" << int(Way::Return) << 60 << "";
    QTest::newRow("beyond the range, Return") << "700000" << int(Way::Return) << -1 << "(it takes 0 to 599940)";
    QTest::newRow("beyond the range, Tab") << "700000" << tab << -1 << "(it takes 0 to 599940)";
    QTest::newRow("a letter") << "12a" << tab << -1 << "Only a number fits here";
    QTest::newRow("a minus sign") << "-5" << tab << -1 << "Negative values are not allowed here";
    QTest::newRow("decimals") << "2.5" << tab << -1 << "Whole numbers only here";
    QTest::newRow("emptied") << "" << tab << -1 << "An emptied field is no value";
    // The unit sleeps after 5 s at the earliest: less means never.
    QTest::newRow("under 5 s") << "3" << int(Way::Return) << 0 << "0 (never) was written";
}

// The display unit's sleep time takes what was typed however the field is
// left, or says why not and writes nothing; Escape shows the unit's value.
void TestTabTypedSlips::displayUnitSleepTime()
{
    QFETCH(QString, typed);
    QFETCH(int, way);
    QFETCH(int, written);
    QFETCH(QString, note);
    QVERIFY(openDisplayUnit());
    EditorNote::hideNote();
    QLineEdit* edit = displayWindow->sleepTimeEdit();
    const quint32 before = display->param(2);
    display->clearReceived();
    QVERIFY(testkit::clickInto(edit));
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    if (typed.isEmpty())
        QTest::keyClick(edit, Qt::Key_Backspace);
    else
        QTest::keyClicks(edit, typed);
    switch (Way(way)) {
    case Way::Tab:
        QVERIFY(testkit::leave(edit));
        break;
    case Way::Click:
        // The temperature unit the display unit has already.
        QVERIFY(testkit::leave(edit, testkit::Leave::clickingOn(displayWindow->unitsBox()->option(
                                         displayWindow->unitsBox()->isChecked(1) ? 1 : 0))));
        break;
    case Way::Page: {
        // Another page of the window, then back.
        QListWidget* list = w->rig.window->pageList();
        QVERIFY(testkit::clickRow(list, 0));
        QVERIFY(testkit::clickRow(list, list->count() - 1));
        break;
    }
    case Way::Return:
        QTest::keyClick(edit, Qt::Key_Return);
        break;
    }
    if (written >= 0) {
        QTRY_COMPARE_WITH_TIMEOUT(display->param(2), quint32(written), LinkedWindow::kWaitMs);
        QCOMPARE(sleepWrites(display->received()), QList<quint32>{quint32(written)});
        QTRY_COMPARE(edit->text(), QString::number(written));
        if (!note.isEmpty())
            QVERIFY(noteAt(edit, note));
        return;
    }
    QTRY_VERIFY(noteAt(edit, note));
    if (typed.isEmpty()) {
        QCOMPARE(edit->text(), QString::number(before));
    } else {
        // Stands as typed, marked, until Escape shows the unit's value.
        QCOMPARE(edit->text(), typed);
        QVERIFY(edit->styleSheet().contains(kSlipMark));
        QVERIFY(testkit::clickInto(edit));
        QTest::keyClick(edit, Qt::Key_Escape);
        QCOMPARE(edit->text(), QString::number(before));
        QVERIFY(!EditorNote::current());
    }
    // The unit's own time written back: the one write it got since the slip.
    QVERIFY(testkit::typeInto(edit, QString::number(before)));
    QTRY_VERIFY_WITH_TIMEOUT(!sleepWrites(display->received()).isEmpty(), LinkedWindow::kWaitMs);
    QCOMPARE(sleepWrites(display->received()), QList<quint32>{before});
}

// The unit holds the program's output while values of two tabs are left:
// given up, they are named in the "Not sent" box by the captions and tabs
// the window shows, not by the unit's names for them.
void TestTabTypedSlips::notSentValuesByCaptionAndTab()
{
    ConfigParam* count = w->param("Master/Slave", "Number of CU in Master/Slave configuration 2");
    ConfigParam* capacity = w->param("General", "Capacity");
    QVERIFY(count && capacity);
    QTRY_VERIFY_WITH_TIMEOUT(!count->slot->pending && !capacity->slot->pending, LinkedWindow::kWaitMs);
    const auto other = [](QWidget* editor) {
        const QString now = qobject_cast<QSpinBox*>(editor) ? static_cast<QSpinBox*>(editor)->text()
                                                            : static_cast<QLineEdit*>(editor)->text();
        return QString::number(now.toDouble() == 2 ? 3 : 2);
    };
    testkit::LogLines log;
    const int stallMs = Communicator::writeStallMs();
    const auto restore = qScopeGuard([this, stallMs] {
        Communicator::setWriteStallMs(stallMs);
        w->rig.sim.sendRaw(QByteArray(1, kXon));
    });
    Communicator* c = w->rig.window->communicator();
    // Held while nothing else is on its way; a sentence of the program's
    // own that slipped out just before is let go and the output held again.
    bool held = false;
    for (int tries = 0; tries < 5 && !held; ++tries) {
        QVERIFY(QTest::qWaitFor([&] { return c->pendingSentenceCount() == 0; }, LinkedWindow::kWaitMs));
        Communicator::setWriteStallMs(600000);
        const QString marker = QString("ST9,held %1").arg(tries);
        w->rig.sim.sendLoneXoff(marker);
        QVERIFY(QTest::qWaitFor([&] { return log.contains(marker); }, LinkedWindow::kWaitMs));
        held = c->pendingSentenceCount() == 0;
        if (!held)
            w->rig.sim.sendRaw(QByteArray(1, kXon));
    }
    QVERIFY(held);
    w->rig.dialogs.warnings.clear();
    QVERIFY(testkit::typeInto(count->widget, other(count->widget)));
    QVERIFY(testkit::typeInto(capacity->widget, other(capacity->widget)));
    QTRY_VERIFY_WITH_TIMEOUT(c->pendingSentenceCount() >= 2, LinkedWindow::kWaitMs);
    Communicator::setWriteStallMs(1000);
    QTRY_COMPARE_WITH_TIMEOUT(w->rig.dialogs.warnings.size(), 1, LinkedWindow::kWaitMs);
    const QString text = w->rig.dialogs.warnings.at(0).text;
    QCOMPARE(w->rig.dialogs.warnings.at(0).title, QString("Not sent"));
    QVERIFY2(text.contains("The new value of \"Number of BMS\" on the Master/Slave tab"), qPrintable(text));
    QVERIFY2(text.contains("The new value of \"Capacity\" on the General tab"), qPrintable(text));
    QVERIFY2(!text.contains("Number of CU"), qPrintable(text));
    // The same unit answers: trying again is a step the user has.
    QVERIFY2(text.endsWith("try again once the BMS answers."), qPrintable(text));
}

// Slips left standing when the cable is pulled are no writes lost: no box
// counts them, and once the unit is read again they stand as typed, marked.
// A value typed and not yet left is said as not sent, by its caption and
// tab.
void TestTabTypedSlips::slipOutlivesTheLink()
{
    ConfigParam* capacity = w->param("General", "Capacity");
    ConfigParam* name = w->param("SOC / SOH", "Distance unit name");
    ConfigParam* node = w->param("CAN", "BMS Node Id");
    QVERIFY(capacity && name && node);
    auto* capacityEdit = qobject_cast<QLineEdit*>(capacity->widget);
    auto* nameEdit = qobject_cast<QLineEdit*>(name->widget);
    auto* nodeEdit = qobject_cast<QLineEdit*>(node->widget);
    QVERIFY(capacityEdit && nameEdit && nodeEdit);
    const QString capacityBefore = capacityEdit->text();
    QVERIFY(testkit::typeInto(capacityEdit, "12a"));
    QVERIFY(noteAt(capacityEdit, "Only a number fits here"));
    QVERIFY(testkit::typeInto(nameEdit, "kmh"));
    QVERIFY(noteAt(nameEdit, "longer than the field holds"));
    // Typed, and the cable pulled before it is left.
    QVERIFY(testkit::clickInto(nodeEdit));
    QTest::keyClick(nodeEdit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(nodeEdit, nodeEdit->text() == "5" ? "6" : "5");
    w->boxes.clear();
    w->rig.dialogs.warnings.clear();
    w->rig.sim.clearReceived();
    QVERIFY(w->relink({}));
    QVERIFY(w->settle());
    QTRY_COMPARE(w->boxes.size(), 1);
    QVERIFY2(w->boxes.at(0).startsWith("The new value of \"BMS Node Id\" on the CAN tab was not sent"),
             qPrintable(w->boxes.at(0)));
    QVERIFY2(!w->boxes.at(0).contains("Capacity") && !w->boxes.at(0).contains("Distance"),
             qPrintable(w->boxes.at(0)));
    QCOMPARE(w->rig.dialogs.warnings.size(), 0);
    for (const auto& slip : {qMakePair(capacity, QString("12a")), qMakePair(name, QString("kmh"))}) {
        auto* edit = static_cast<QLineEdit*>(slip.first->widget);
        QCOMPARE(edit->text(), slip.second);
        QCOMPARE(slip.first->editState, int(ConfigPage::Edited));
        QVERIFY(edit->styleSheet().contains(kSlipMark));
        QCOMPARE(w->writes(slip.first->paramId()), QStringList());
    }
    // Left again, still said and not written; Escape gives the unit's value.
    QVERIFY(testkit::clickInto(capacityEdit));
    QVERIFY(testkit::leave(capacityEdit));
    QVERIFY(noteAt(capacityEdit, "Only a number fits here"));
    QVERIFY(testkit::clickInto(capacityEdit));
    QTest::keyClick(capacityEdit, Qt::Key_Escape);
    QCOMPARE(capacityEdit->text(), capacityBefore);
    QVERIFY(testkit::typeInto(nameEdit, "mi"));
    QTRY_COMPARE_WITH_TIMEOUT(w->writes(name->paramId()), QStringList{"6D69"}, LinkedWindow::kWaitMs);
    QVERIFY(w->settle());
    QCOMPARE(w->writes(capacity->paramId()), QStringList());
}

QTEST_MAIN(TestTabTypedSlips)
#include "tst_tab_typed_slips.moc"
