// Keys typed one at a time into the number editors of the kit: every key is
// kept as typed (a slip dropped key by key would leave another number), and
// the editor says why a text cannot be held. A spin box left with a text it
// cannot hold keeps that text and its last value.
#include "TypedEntry.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

class TestTypedEntry : public QObject
{
    Q_OBJECT
private slots:
    void keysIntoALineEdit_data();
    void keysIntoALineEdit();
    void spinBoxKeepsWhatItCannotHold_data();
    void spinBoxKeepsWhatItCannotHold();
};

// Each row gives the editor kind, its range, its decimals (or hex digits), the text typed, the
// expected TypedRefusal as an int, and whether the final text is acceptable.
void TestTypedEntry::keysIntoALineEdit_data()
{
    QTest::addColumn<QString>("kind"); // "number" or "hex"
    QTest::addColumn<double>("bottom");
    QTest::addColumn<double>("top");
    QTest::addColumn<int>("decimals"); // hex: the identifier's digits
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("why"); // TypedRefusal
    QTest::addColumn<bool>("acceptable");
    auto row = [](const char* tag, const char* kind, double bottom, double top, int decimals, const char* typed,
                  TypedRefusal why, bool acceptable) {
        QTest::newRow(tag) << QString(kind) << bottom << top << decimals << QString(typed) << int(why)
                           << acceptable;
    };
    row("decimal point", "number", 0, 100, 1, "3.5", TypedRefusal::None, true);
    row("decimal comma", "number", 0, 100, 1, "3,5", TypedRefusal::None, true);
    // A number beyond the top gives no refusal reason, yet the input is still not acceptable.
    row("beyond the limit", "number", 0, 100, 1, "150", TypedRefusal::None, false);
    row("negative where allowed", "number", -40, 100, 0, "-5", TypedRefusal::None, true);
    row("spaces around", "number", 0, 100, 0, "  7 ", TypedRefusal::None, true);
    row("minus without negatives", "number", 1, 127, 0, "-5", TypedRefusal::Sign, false);
    // If the comma is read as a decimal separator, "1,500" has three decimals against the one
    // allowed, so the reason is Decimals.
    row("comma as thousands, one decimal", "number", 0, 3200, 1, "1,500", TypedRefusal::Decimals, false);
    // With zero decimals, any separator at all gives WholeOnly.
    row("separator in a whole number", "number", 0, 65530, 0, "1,500", TypedRefusal::WholeOnly, false);
    // Two separators, or a space inside the number, are refused as Separator.
    row("second separator", "number", 0, 99999, 3, "1.500,5", TypedRefusal::Separator, false);
    row("space as thousands", "number", 0, 99999, 2, "1 500", TypedRefusal::Separator, false);
    row("letter", "number", 0, 100, 1, "4a2", TypedRefusal::NotANumber, false);
    row("emptied", "number", 0, 100, 1, "", TypedRefusal::Empty, false);
    // "0x1000" needs four digits against a width of 3, so it is not acceptable, though it gives no
    // refusal reason; "0x7FF" fits.
    row("hex beyond the width", "hex", 0, 0, 3, "0x1000", TypedRefusal::None, false);
    row("hex", "hex", 0, 0, 3, "0x7FF", TypedRefusal::None, true);
    row("minus in an identifier", "hex", 0, 0, 3, "-7F", TypedRefusal::Sign, false);
    row("not a hex digit", "hex", 0, 0, 4, "0x7G", TypedRefusal::NotHex, false);
    row("hex prefix alone", "hex", 0, 0, 4, "0x", TypedRefusal::NotHex, false);
}

void TestTypedEntry::keysIntoALineEdit()
{
    QFETCH(QString, kind);
    QFETCH(double, bottom);
    QFETCH(double, top);
    QFETCH(int, decimals);
    QFETCH(QString, typed);
    QFETCH(int, why);
    QFETCH(bool, acceptable);
    QLineEdit edit;
    RefusingValidator* validator = nullptr;
    // Each validator is parented to the edit, so it is deleted along with it.
    if (kind == "hex")
        validator = new TypedHexValidator(decimals, &edit);
    else
        validator = new TypedNumberValidator(bottom, top, decimals, &edit);
    edit.setValidator(validator);
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    // toLatin1 is enough here because every typed text is ASCII. Typing one key at a time makes
    // the validator judge each prefix.
    for (const QChar c : typed)
        QTest::keyClick(&edit, c.toLatin1());
    // QLineEdit drops a key whose result the validator calls Invalid, so an equal text shows that
    // no prefix was rejected.
    QCOMPARE(edit.text(), typed);
    QCOMPARE(int(validator->refusal(edit.text())), why);
    QCOMPARE(edit.hasAcceptableInput(), acceptable);
    // Every refusal reason must yield a non-empty note, checked here with a sample range text.
    if (why != int(TypedRefusal::None))
        QVERIFY(!typedRefusalNote(TypedRefusal(why), "0 to 127").isEmpty());
}

void TestTypedEntry::spinBoxKeepsWhatItCannotHold_data()
{
    QTest::addColumn<int>("minimum");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("why");
    QTest::newRow("minus without negatives") << 0 << "-3" << int(TypedRefusal::Sign);
    QTest::newRow("separator") << 0 << "1,5" << int(TypedRefusal::WholeOnly);
    // The range is minimum to 13, so "40" lies above the top.
    QTest::newRow("beyond the range") << 0 << "40" << int(TypedRefusal::Range);
    QTest::newRow("letter") << 0 << "1a" << int(TypedRefusal::NotANumber);
    QTest::newRow("emptied") << 0 << "" << int(TypedRefusal::Empty);
    QTest::newRow("minus where allowed") << -10 << "-3" << int(TypedRefusal::None);
}

// Emptied by BackSpace from 13, the box passes "1" on its way: its value
// must not follow the text while it is typed.
void TestTypedEntry::spinBoxKeepsWhatItCannotHold()
{
    QFETCH(int, minimum);
    QFETCH(QString, typed);
    QFETCH(int, why);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* box = new TypedSpinBox;
    auto* next = new QLineEdit;
    layout->addWidget(box);
    layout->addWidget(next);
    // With the value at 13, End followed by two Backspaces empties the text. On the way it passes
    // through "1", which is a valid value.
    box->setRange(minimum, 13);
    box->setValue(13);
    window.show();
    // The window must be active so that setFocus and the later Tab take effect.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    box->setFocus();
    int changes = 0;
    // The lambda captures changes by reference, which holds because the connection lives no longer
    // than this test run.
    connect(box, QOverload<int>::of(&QSpinBox::valueChanged), this, [&] { ++changes; });
    QTest::keyClick(box, Qt::Key_End);
    QTest::keyClick(box, Qt::Key_Backspace);
    QTest::keyClick(box, Qt::Key_Backspace);
    QTest::keyClicks(box, typed);
    QCOMPARE(box->text(), typed);
    QCOMPARE(changes, 0);
    // Tab moves focus to the line edit, which ends the editing of the box.
    QTest::keyClick(box, Qt::Key_Tab);
    QVERIFY(next->hasFocus());
    QCOMPARE(int(box->refusal(box->text())), why);
    // Only acceptable text updates the value, for example "-3" when the minimum is -10.
    if (why == int(TypedRefusal::None)) {
        QCOMPARE(box->value(), typed.toInt());
        return;
    }
    // Left as typed, its value untouched; shown again as typed.
    QCOMPARE(box->text(), typed);
    QCOMPARE(box->value(), 13);
    QCOMPARE(changes, 0);
    // Hiding and showing the box again must not replace the kept text with the value.
    box->hide();
    box->show();
    QCOMPARE(box->text(), typed);
    // showValue replaces the kept text with the given value.
    box->showValue(13);
    QCOMPARE(box->text(), QString("13"));
}

QTEST_MAIN(TestTypedEntry)
#include "tst_typedentry.moc"
