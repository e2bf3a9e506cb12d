// Keys typed one at a time into the number editors of the kit: what an
// editor can never hold (a minus sign without negatives, a digit beyond its
// decimals, a second separator, a letter) is refused as typed and said in a
// note at the editor with what it keeps; a number beyond the limits is kept
// for whoever takes it to show the limit.
#include "EditorNote.h"
#include "TypedEntry.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <memory>

class TestTypedEntry : public QObject
{
    Q_OBJECT
private slots:
    void cleanup() { EditorNote::hideNote(); }
    void keysIntoALineEdit_data();
    void keysIntoALineEdit();
    void keysIntoASpinBox_data();
    void keysIntoASpinBox();
};

void TestTypedEntry::keysIntoALineEdit_data()
{
    QTest::addColumn<QString>("kind"); // "number", "hex" or "whole"
    QTest::addColumn<double>("bottom");
    QTest::addColumn<double>("top");
    QTest::addColumn<int>("decimals"); // hex: the identifier's digits
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    QTest::addColumn<QString>("note"); // a part of the note; empty: none
    auto row = [](const char* tag, const char* kind, double bottom, double top, int decimals, const char* typed,
                  const char* kept, const char* note) {
        QTest::newRow(tag) << QString(kind) << bottom << top << decimals << QString(typed) << QString(kept)
                           << QString(note);
    };
    row("decimal point", "number", 0, 100, 1, "3.5", "3.5", "");
    row("decimal comma", "number", 0, 100, 1, "3,5", "3,5", "");
    row("beyond the limit, kept", "number", 0, 100, 1, "150", "150", "");
    row("negative where allowed", "number", -40, 100, 0, "-5", "-5", "");
    row("minus without negatives", "number", 1, 127, 0, "-5", "5",
        "Negative values are not allowed here: the minus sign was not taken; the field stays empty.");
    row("comma as thousands, one decimal", "number", 0, 3200, 1, "1,500", "1,5",
        "Only one decimal here: the digit after it was not taken; the field keeps 1,5.");
    row("two decimals", "number", 0, 10, 2, "1.234", "1.23", "Only 2 decimals here");
    row("separator in a whole number", "number", 0, 65530, 0, "1,500", "1500", "Whole numbers only here");
    row("second separator", "number", 0, 99999, 3, "1.500,5", "1.500", "No thousands separators here");
    row("space as thousands", "number", 0, 99999, 2, "1 500", "1500", "No thousands separators here");
    row("letter", "number", 0, 100, 1, "4a2", "42", "Only a number fits here");
    row("hex beyond the width, kept", "hex", 0, 0, 3, "0x1000", "0x1000", "");
    row("minus in an identifier", "hex", 0, 0, 3, "-7F", "7F", "Negative values are not allowed here");
    row("not a hex digit", "hex", 0, 0, 4, "0x7G", "0x7", "Only up to 8 hexadecimal digits");
    // Qt's own whole-number validator, as the external components' fields
    // use it: the key is refused without a note.
    row("thousands separator, plain whole number", "whole", 0, 599940, 0, "1,500", "1500", "");
    row("minus, plain whole number", "whole", 0, 999999, 0, "-5", "5", "");
}

void TestTypedEntry::keysIntoALineEdit()
{
    QFETCH(QString, kind);
    QFETCH(double, bottom);
    QFETCH(double, top);
    QFETCH(int, decimals);
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    QFETCH(QString, note);
    QLineEdit edit;
    if (kind == "hex")
        edit.setValidator(new TypedHexValidator(decimals, &edit));
    else if (kind == "whole")
        edit.setValidator(wholeNumberValidator(int(bottom), int(top), &edit));
    else
        edit.setValidator(new TypedNumberValidator(bottom, top, decimals, &edit));
    noteRefusedInput(&edit);
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    // One key at a time: the note of the first refused key stays.
    QString firstNote;
    for (const QChar c : typed) {
        QTest::keyClick(&edit, c.toLatin1());
        if (firstNote.isEmpty() && EditorNote::current())
            firstNote = EditorNote::current()->text();
    }
    QCOMPARE(edit.text(), kept);
    if (note.isEmpty()) {
        QVERIFY2(!EditorNote::current(), qPrintable(firstNote));
    } else {
        QVERIFY(EditorNote::current() && EditorNote::current()->editor() == &edit);
        QVERIFY2(firstNote.contains(note), qPrintable(firstNote));
    }
}

void TestTypedEntry::keysIntoASpinBox_data()
{
    QTest::addColumn<int>("minimum");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    QTest::addColumn<QString>("note");
    QTest::newRow("minus without negatives") << 0 << "-3" << "3" << "Negative values are not allowed here";
    QTest::newRow("minus where allowed") << -10 << "-3" << "-3" << "";
    QTest::newRow("separator") << 0 << "1,5" << "15" << "Whole numbers only here";
    QTest::newRow("beyond the range, kept while typed") << 0 << "40" << "40" << "";
}

void TestTypedEntry::keysIntoASpinBox()
{
    QFETCH(int, minimum);
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    QFETCH(QString, note);
    TypedSpinBox box;
    box.setRange(minimum, 13);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    box.setFocus();
    QTest::keyClick(&box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&box, Qt::Key_Backspace);
    QTest::keyClicks(&box, typed);
    QCOMPARE(box.text(), kept);
    const EditorNote* shown = EditorNote::current();
    if (note.isEmpty()) {
        QVERIFY(!shown);
    } else {
        QVERIFY(shown && shown->editor() == &box);
        QVERIFY2(shown->text().contains(note), qPrintable(shown->text()));
    }
}

QTEST_MAIN(TestTypedEntry)
#include "tst_typedentry.moc"
