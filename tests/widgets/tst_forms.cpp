/*
 * Tests a handful of form widgets with Qt Test: MyGroupBox passes mouse presses to its parent
 * instead of toggling, myRadioBox places its options in a grid and reports only user clicks,
 * PasswordValidator grades texts by length and character set, and DateTimeEntryDlg has a fixed
 * layout, a lowest date and sets its result only on OK or Enter. Each slot builds its own widgets,
 * and each slot ending in _data feeds rows to the test of the same name through QFETCH.
 */
#include "DateTimeEntryDlg.h"
#include "MyGroupBox.h"
#include "PasswordValidator.h"
#include "Tip.h"
#include "myRadioBox.h"

#include <QDateTimeEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

// Counts the presses that reach it, so a test can see whether a child passed its press on.
class PressCounter : public QWidget
{
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

} // namespace

class TestForms : public QObject
{
    Q_OBJECT
private slots:
    void groupBoxLeavesPressesToItsParent()
    {
        PressCounter parent;
        // The box is a child of the counter, so a press the box ignores reaches the counter.
        auto* box = new MyGroupBox("Checkable", &parent);
        box->setCheckable(true);
        box->setChecked(true);
        box->setGeometry(0, 0, 200, 100);
        parent.resize(300, 200);
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        QCOMPARE(box->title(), QString("Checkable"));

        // A click on the title's check box would toggle a plain group box.
        const QPoint title(12, 6);
        // The same point is used on the plain QGroupBox below, where it toggles the box, so it
        // lies on the title's check indicator.
        QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, title);
        // One press reached the parent, and the box stayed checked, so MyGroupBox neither took nor
        // acted on it.
        QCOMPARE(parent.presses, 1);
        QVERIFY(box->isChecked());


        // The same click toggles a plain group box: the point is on its check box.
        auto* plain = new QGroupBox("Checkable", &parent);
        plain->setCheckable(true);
        plain->setChecked(true);
        plain->setGeometry(0, 100, 200, 100);
        plain->show();
        QTest::mouseClick(plain, Qt::LeftButton, Qt::NoModifier, title);
        QVERIFY(!plain->isChecked());
    }

    void radioBoxPlacesOptions()
    {
        myRadioBox box;
        box.addOption("Serial", 0);
        box.addOption("Side", 5, 0, 1);
        box.addOption("CAN", 1, -1, 3);
        auto* grid = qobject_cast<QGridLayout*>(box.layout());
        QVERIFY(grid);
        QCOMPARE(grid->spacing(), 2);
        // Returns QPoint(column, row), so QPoint(1, 0) is the second column of the first row.
        auto cell = [&](int index) {
            int r, c, rs, cs;
            grid->getItemPosition(grid->indexOf(box.option(index)), &r, &c, &rs, &cs);
            return QPoint(c, r);
        };
        // Option 0 is at column 0, row 0, option 5 at column 1, row 0 and option 1 at column 0,
        // row 1.
        QCOMPARE(cell(0), QPoint(0, 0));
        QCOMPARE(cell(5), QPoint(1, 0));
        QCOMPARE(cell(1), QPoint(0, 1));
        QCOMPARE(box.focusPolicy(), Qt::StrongFocus);
    }

    void radioBoxIndexes()
    {
        myRadioBox empty;
        // A box with no options ignores any index: currentIndex stays -1.
        empty.setIndex(3);
        QCOMPARE(empty.currentIndex(), -1);
        QVERIFY(!empty.isChecked(3));

        myRadioBox box;
        box.addOption("Electric vehicle", 0, 0, 0);
        box.addOption("Energy storage", 1, 0, 1);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QSignalSpy changed(&box, &myRadioBox::indexChanged);

        box.setIndex(1);
        QVERIFY(box.isChecked(1));
        QVERIFY(!box.isChecked(0));
        QCOMPARE(box.currentIndex(), 1);
        // Setting the index from code does not emit indexChanged; only a click does.
        QCOMPARE(changed.count(), 0);

        // An index with no option is ignored, and the earlier choice stays checked.
        box.setIndex(9);
        QVERIFY(box.isChecked(1));
        QCOMPARE(box.currentIndex(), 1);
        QVERIFY(!box.isChecked(9));

        QTest::mouseClick(box.option(0), Qt::LeftButton);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toInt(), 0);
        QCOMPARE(box.currentIndex(), 0);
        QVERIFY(box.isChecked(0));
        QVERIFY(!box.isChecked(1));

        // Clicking the checked option reports it again.
        QTest::mouseClick(box.option(0), Qt::LeftButton);
        QCOMPARE(changed.count(), 2);
    }

    void passwordValidator_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("state");
        // Too-short texts, including the empty one, are Intermediate, not Invalid: QLineEdit
        // refuses only edits that make the text Invalid, so the user can still type or clear them.
        QTest::newRow("empty") << "" << int(QValidator::Intermediate);
        QTest::newRow("3") << "abc" << int(QValidator::Intermediate);
        QTest::newRow("4") << "abcd" << int(QValidator::Acceptable);
        QTest::newRow("8") << "abcd1234" << int(QValidator::Acceptable);
        // Four to eight characters are Acceptable; nine is Invalid, so a line edit refuses the
        // ninth key.
        QTest::newRow("9") << "abcd12345" << int(QValidator::Invalid);
        QTest::newRow("space and signs") << QString("ab c~!") << int(QValidator::Acceptable);
        // The password is a sentence field and a file line: a character
        // neither carries is kept as typed, and the text is not acceptable.
        QTest::newRow("Latin-1 letter") << QString::fromUtf8("ab cé!") << int(QValidator::Intermediate);
        QTest::newRow("comma") << "ab,cd" << int(QValidator::Intermediate);
        QTest::newRow("carriage return") << "abcd\r" << int(QValidator::Intermediate);
        QTest::newRow("line feed") << "ab\ncd" << int(QValidator::Intermediate);
        QTest::newRow("beyond Latin-1") << QString::fromUtf8("abc€") << int(QValidator::Intermediate);
    }
    void passwordValidator()
    {
        QFETCH(QString, input);
        QFETCH(int, state);
        PasswordValidator v;
        QString text = input;
        // An arbitrary cursor position; validate must leave both the text and the position as
        // given.
        int pos = 2;
        QCOMPARE(int(v.validate(text, pos)), state);
        QCOMPARE(text, input);
        QCOMPARE(pos, 2);
    }

    void passwordEditRefusesANinthCharacter()
    {
        QLineEdit edit;
        edit.setValidator(new PasswordValidator(&edit));
        // After "abcdefgh", each later key ("i", "j" and the comma) would make nine characters,
        // which is Invalid, so the line edit drops it.
        QTest::keyClicks(&edit, "abcdefghij,");
        QCOMPARE(edit.text(), QString("abcdefgh"));
        QVERIFY(edit.hasAcceptableInput());
        edit.setText("abc");
        // setText is not refused by the validator, but three characters are not acceptable input.
        QVERIFY(!edit.hasAcceptableInput());
    }

    void dateTimeDialogLayout()
    {
        DateTimeEntryDlg dlg;
        QCOMPARE(dlg.windowTitle(), QString("KEPO BMS"));
        QCOMPARE(dlg.editor()->displayFormat(), QString("yyyy-MM-dd  hh:mm:ss"));
        QVERIFY(dlg.editor()->calendarPopup());
        // Named for a screen reader: the box's title says nothing of it.
        QCOMPARE(dlg.editor()->accessibleName(), QString("Date and time of the BMS"));
        QCOMPARE(dlg.layout()->sizeConstraint(), QLayout::SetFixedSize);
        // The editor starts at the current time, allowing a minute for a slow start.
        QVERIFY(qAbs(dlg.editor()->dateTime().secsTo(QDateTime::currentDateTime())) < 60);
        QCOMPARE(dlg.cancelButton()->text(), QString("Cancel"));
        QCOMPARE(dlg.okButton()->text(), QString("OK"));
        // The help text sits in a QLabel inside the bubble of the Tip that is a child of the
        // editor.
        Tip* tip = dlg.editor()->findChild<Tip*>();
        QVERIFY(tip);
        bool found = false;
        for (QLabel* l : tip->bubble()->findChildren<QLabel*>())
            found = found || l->text() == "Sets the date and time of BMS.";
        QVERIFY(found);
    }

    void dateTimeDialogRefusesDatesBefore2000()
    {
        DateTimeEntryDlg dlg;
        dlg.editor()->setDateTime(QDateTime(QDate(1999, 12, 31), QTime(23, 0)));
        // The editor clamps the earlier date up to its lowest date, 2000-01-01.
        QCOMPARE(dlg.editor()->date(), QDate(2000, 1, 1));
    }

    void dateTimeDialogOkAndCancel_data()
    {
        // how is 0 for the OK button, 1 for Cancel, 2 for close() and 3 for Escape in the editor.
        QTest::addColumn<int>("how");
        QTest::newRow("ok") << 0;
        QTest::newRow("cancel") << 1;
        QTest::newRow("close") << 2;
        QTest::newRow("escape") << 3;
    }
    void dateTimeDialogOkAndCancel()
    {
        QFETCH(int, how);
        DateTimeEntryDlg dlg;
        const QDateTime chosen(QDate(2024, 2, 29), QTime(12, 34, 56));
        dlg.editor()->setDateTime(chosen);
        // exec() blocks in its own event loop, so the action is queued with a zero timer and runs
        // inside that loop.
        QTimer::singleShot(0, &dlg, [&] {
            if (how == 0)
                QTest::mouseClick(dlg.okButton(), Qt::LeftButton);
            else if (how == 1)
                QTest::mouseClick(dlg.cancelButton(), Qt::LeftButton);
            else if (how == 2)
                dlg.close();
            else
                QTest::keyClick(dlg.editor(), Qt::Key_Escape);
        });
        const int result = dlg.exec();
        QCOMPARE(result, how == 0 ? int(QDialog::Accepted) : int(QDialog::Rejected));
        // Only OK copies the editor's time into dlg.dateTime; every other way out leaves it null.
        if (how == 0)
            QCOMPARE(dlg.dateTime, chosen);
        else
            QVERIFY(dlg.dateTime.isNull());
    }

    // The user steps the year up in the editor and confirms with Enter: that
    // sets the time shown, it does not cancel the dialog.
    void dateTimeDialogEnterConfirmsTheTypedTime()
    {
        DateTimeEntryDlg dlg;
        QSignalSpy finished(&dlg, &QDialog::finished);
        dlg.open();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        QDateTimeEdit* edit = dlg.editor();
        QTRY_VERIFY(edit->hasFocus());
        const int year = edit->date().year();
        // Home puts the cursor in the first section, the year of "yyyy-MM-dd  hh:mm:ss", so each
        // Up adds one year.
        QTest::keyClick(edit, Qt::Key_Home);
        for (int i = 0; i < 5; ++i)
            QTest::keyClick(edit, Qt::Key_Up);
        QCOMPARE(edit->date().year(), year + 5);
        QTest::keyClick(edit, Qt::Key_Enter);
        // The dialog may finish after the key event returns, so the count is polled.
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(dlg.dateTime, edit->dateTime());
        QCOMPARE(dlg.dateTime.date().year(), year + 5);
    }
};

QTEST_MAIN(TestForms)
#include "tst_forms.moc"
