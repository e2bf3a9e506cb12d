// The SOC-OCV curve window: the checks of every edited cell, adding and
// removing points, the resets and what a commit hands out.
#include "SOCOCVCurveEditWidget.h"
#include "ScriptedDialogs.h"
#include "UserEdits.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <memory>

#include "ToolTipPlot.h"

using PointMap = SOCOCVCurveEditWidget::PointMap;
Q_DECLARE_METATYPE(PointMap)

namespace {

struct Editor
{
    ScriptedDialogs dialogs;
    QList<PointMap> commits;
    SOCOCVCurveEditWidget w{32, [this](const PointMap& m) { commits << m; }};

    explicit Editor(const PointMap& points)
    {
        w.setDialogs(&dialogs);
        w.setPoints(points);
    }
    QTableWidget* t() const { return w.table(); }
    // What the table's delegate does when the user finishes typing a cell.
    void type(int row, int column, const QString& text)
    {
        t()->model()->setData(t()->model()->index(row, column), text);
    }
    int rowOf(int soc) const
    {
        for (int r = 0; r < t()->rowCount(); ++r) {
            if (t()->item(r, 0) && t()->item(r, 0)->text() == QString::number(soc))
                return r;
        }
        return -1;
    }
    QString text(int row, int column) const
    {
        return t()->item(row, column) ? t()->item(row, column)->text() : QString();
    }
    // Presses the window's button, as a user does.
    void press(const QString& text)
    {
        QAbstractButton* b = testkit::buttonIn(&w, text);
        QVERIFY2(b, qPrintable(text));
        testkit::press(b);
    }
    // Clicks the rows of the points, the later ones with Ctrl held, in the
    // shown window.
    bool selectRows(const QList<int>& socs)
    {
        if (!testkit::reach(t()))
            return false;
        Qt::KeyboardModifiers modifiers = Qt::NoModifier;
        for (int soc : socs) {
            const QRect cell = t()->visualRect(t()->model()->index(rowOf(soc), 0));
            QTest::mouseClick(t()->viewport(), Qt::LeftButton, modifiers, cell.center());
            modifiers = Qt::ControlModifier;
        }
        return true;
    }
    // The cell's editor as a user opens it in the shown window: a click on
    // the cell and F2, unless the window has opened it already.
    QLineEdit* openCell(int row, int column)
    {
        if (!testkit::reach(t()))
            return nullptr;
        QCoreApplication::processEvents(); // an editor the window opens next
        const QModelIndex index = t()->model()->index(row, column);
        auto* open = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        if (!open || !t()->viewport()->isAncestorOf(open) || t()->currentIndex() != index) {
            QTest::mouseClick(t()->viewport(), Qt::LeftButton, Qt::NoModifier, t()->visualRect(index).center());
            QTest::keyClick(t(), Qt::Key_F2);
            open = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        }
        if (!open || !t()->viewport()->isAncestorOf(open)) {
            qWarning("openCell: no editor opened on row %d column %d", row, column);
            return nullptr;
        }
        return open;
    }
    // Types into a cell as a user does: the text replacing what it held (or
    // erased, for an empty one), Return.
    bool typeCell(int row, int column, const QString& text)
    {
        QLineEdit* open = openCell(row, column);
        if (!open)
            return false;
        QTest::keyClick(open, Qt::Key_A, Qt::ControlModifier);
        if (text.isEmpty())
            QTest::keyClick(open, Qt::Key_Backspace);
        else
            QTest::keyClicks(open, text);
        const QPointer<QLineEdit> typed(open);
        QTest::keyClick(open, Qt::Key_Return);
        // The table takes the text once the key's queued commit has run.
        return QTest::qWaitFor([&typed] { return !typed || !typed->isVisible(); }, 10000);
    }
    // A new row with its SOC accepted; returns the row.
    int newPoint(int soc)
    {
        press("Insert Point");
        const int row = t()->rowCount() - 1;
        type(row, 0, QString::number(soc));
        return rowOf(soc);
    }
};

const PointMap kFourPoints = {{0, 2.8}, {40, 3.30}, {60, 3.35}, {100, 3.6}};

} // namespace

class TestSocOcvCurveEditor : public QObject
{
    Q_OBJECT
private slots:
    void defaultsAndGivenPointsAreShown();
    void ocvIsCheckedAgainstItsNeighbours_data();
    void ocvIsCheckedAgainstItsNeighbours();
    void socIsCheckedForDuplicatesAndRange_data();
    void socIsCheckedForDuplicatesAndRange();
    void aRefusedOcvKeepsTheStoredPoint();
    void aClearedCellKeepsTheStoredPoint();
    void aMovedPointStaysUntilItFitsAtItsNewSoc();
    void anOcvTypedBeforeItsSocWaitsForIt();
    void aPointWithoutOcvIsNotCommitted();
    void aSocWaitingForItsOcvIsNotTakenTwice_data();
    void aSocWaitingForItsOcvIsNotTakenTwice();
    void zeroAndFullCannotBeRemoved();
    void zeroAndFullKeepTheirSoc();
    void insertStopsAtTheMaximum();
    void anEmptyInsertedRowCanBeRemoved();
    void deleteKeyRemovesSelectedPoints();
    void resetsBringBackGivenAndDefaultPoints();
    void theWindowGoesWhileACellIsTyped();
};

void TestSocOcvCurveEditor::defaultsAndGivenPointsAreShown()
{
    Editor e(kFourPoints);
    QCOMPARE(e.w.defaultPoints().size(), 27);
    QCOMPARE(e.w.defaultPoints().firstKey(), 0);
    QCOMPARE(e.w.defaultPoints().lastKey(), 100);
    QCOMPARE(e.w.defaultPoints().value(97), 3.3639);
    QCOMPARE(e.t()->rowCount(), 4);
    QCOMPARE(e.text(1, 0), QString("40"));
    QCOMPARE(e.text(1, 1), QString("3.300"));
    QCOMPARE(e.t()->item(1, 1)->data(Qt::UserRole).toInt(), 40);
    QCOMPARE(e.w.plot()->graph(0)->data()->size(), 4);
    QVERIFY(!e.w.modifiedCurve());
    QVERIFY(!e.w.isModified());
    QCOMPARE(e.w.windowTitle(), QString("Reference SOC-OCV Dependency Curve of Cell"));
    QVERIFY(e.w.isHidden());

    // A smaller maximum takes only the first slots of the default table.
    SOCOCVCurveEditWidget small(10, {});
    QCOMPARE(small.defaultPoints().size(), 10);
}

void TestSocOcvCurveEditor::ocvIsCheckedAgainstItsNeighbours_data()
{
    QTest::addColumn<PointMap>("given");
    QTest::addColumn<int>("soc");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("warning"); // empty: accepted
    QTest::addColumn<QString>("held");    // the OCV as accepted; empty: as typed
    const QString range("Voltage out of range|Voltage is out of neighboring soc voltage range %1");
    QTest::newRow("comma is a decimal point") << kFourPoints << 50 << "3,32" << QString() << QString();
    QTest::newRow("equal to lower neighbour") << kFourPoints << 50 << "3.30" << range.arg("3.3000V to 3.3500V")
                                              << QString();
    QTest::newRow("equal to upper neighbour") << kFourPoints << 50 << "3.35" << range.arg("3.3000V to 3.3500V")
                                              << QString();
    // The unit keeps tenths of a millivolt: a value between two of them is
    // refused, never rounded onto a neighbour or beside it.
    const QString steps("Voltage between steps|The BMS keeps the voltage in steps of 0.0001 V: %1 V lies between "
                        "two of them");
    QTest::newRow("beside the lower neighbour, between steps") << kFourPoints << 50 << "3.30004"
                                                               << steps.arg("3.30004") << QString();
    QTest::newRow("beside the upper neighbour, between steps") << kFourPoints << 50 << "3,34996"
                                                               << steps.arg("3.34996") << QString();
    QTest::newRow("finer than held") << kFourPoints << 50 << "3.312345" << steps.arg("3.312345") << QString();
    QTest::newRow("a step") << kFourPoints << 50 << "3.3123" << QString() << QString();
    QTest::newRow("not a number") << kFourPoints << 50 << "abc" << range.arg("3.3000V to 3.3500V") << QString();
    const PointMap low = {{0, 2.8}, {50, 3.3}};
    QTest::newRow("4.55 at the top") << low << 100 << "4.55" << QString() << QString();
    QTest::newRow("4.56 at the top") << low << 100 << "4.56" << range.arg("3.3000V to 4.5500V") << QString();
    QTest::newRow("infinity at the top") << low << 100 << "inf" << range.arg("3.3000V to 4.5500V") << QString();
    const PointMap high = {{50, 3.3}, {100, 3.6}};
    QTest::newRow("2.0 at the bottom") << high << 0 << "2.0" << QString() << QString();
    QTest::newRow("1.99 at the bottom") << high << 0 << "1.99" << range.arg("2.0000V to 3.3000V") << QString();
}

void TestSocOcvCurveEditor::ocvIsCheckedAgainstItsNeighbours()
{
    QFETCH(PointMap, given);
    QFETCH(int, soc);
    QFETCH(QString, typed);
    QFETCH(QString, warning);
    QFETCH(QString, held);
    if (held.isEmpty())
        held = QString(typed).replace(',', '.');
    Editor e(given);
    const int row = e.newPoint(soc);
    QVERIFY(row >= 0);
    QVERIFY(!(e.t()->item(row, 0)->flags() & Qt::ItemIsEditable)); // the SOC is fixed now
    e.type(row, 1, typed);
    const int after = e.rowOf(soc);
    if (warning.isEmpty()) {
        QVERIFY2(e.dialogs.warnings.isEmpty(), qPrintable(e.dialogs.warnings.join('\n')));
        QCOMPARE(e.w.modifiedPoints().value(soc), held.toDouble());
        QCOMPARE(e.text(after, 1), held);
        QCOMPARE(e.t()->item(after, 1)->data(Qt::UserRole).toInt(), soc);
        QCOMPARE(e.w.modifiedCurve()->data()->size(), given.size() + 1);
    } else {
        QCOMPARE(e.dialogs.warnings, QStringList{warning});
        QVERIFY(!e.w.modifiedPoints().contains(soc));
        QCOMPARE(e.text(after, 1), QString());
    }
}

void TestSocOcvCurveEditor::socIsCheckedForDuplicatesAndRange_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("warning");
    QTest::newRow("duplicate") << "40" << "Duplicated SoC value|Trying to add already existing soc: 40%%";
    QTest::newRow("above 100") << "101" << "Incorrect SoC value|SOC value should be in range from 0 to 100";
    QTest::newRow("negative") << "-1" << "Incorrect SoC value|SOC value should be in range from 0 to 100";
    // Not a whole percent: no SOC, not 0 %.
    QTest::newRow("not a number") << "x"
                                  << "Incorrect SoC value|SOC value should be a whole number in range from 0 to 100: "
                                     "\"x\" is none";
    QTest::newRow("a fraction") << "50.5"
                                << "Incorrect SoC value|SOC value should be a whole number in range from 0 to 100: "
                                   "\"50.5\" is none";
}

void TestSocOcvCurveEditor::socIsCheckedForDuplicatesAndRange()
{
    QFETCH(QString, typed);
    QFETCH(QString, warning);
    Editor e(kFourPoints);
    e.press("Insert Point");
    e.type(4, 0, typed);
    QCOMPARE(e.dialogs.warnings, QStringList{warning});
    QCOMPARE(e.text(4, 0), QString());
    QVERIFY(e.t()->item(4, 0)->flags() & Qt::ItemIsEditable); // open for another try
    QCOMPARE(e.w.modifiedPoints(), kFourPoints);
}

void TestSocOcvCurveEditor::aRefusedOcvKeepsTheStoredPoint()
{
    Editor e(kFourPoints);
    e.type(e.rowOf(40), 1, "3.40"); // above its upper neighbour
    QCOMPARE(e.dialogs.warnings.size(), 1);
    QCOMPARE(e.w.modifiedPoints(), kFourPoints); // still there for a commit
    QCOMPARE(e.text(e.rowOf(40), 1), QString("3.300"));

    e.type(e.rowOf(40), 1, "3.31");
    QCOMPARE(e.w.modifiedPoints().value(40), 3.31);
    QCOMPARE(e.w.modifiedPoints().size(), 4);
    e.press("Commit Changes");
    QCOMPARE(e.commits.size(), 1);
    QCOMPARE(e.commits.first().value(40), 3.31);
}

// A stored point's cell emptied by the user: the point keeps its value, the
// cell shows it again, and a box over the editor says so (and how a point is
// taken out, where it can be).
void TestSocOcvCurveEditor::aClearedCellKeepsTheStoredPoint()
{
    Editor e(kFourPoints);
    QVERIFY(e.typeCell(e.rowOf(60), 1, ""));
    QVERIFY(e.typeCell(e.rowOf(60), 0, ""));
    QVERIFY(e.typeCell(e.rowOf(100), 1, ""));
    QCOMPARE(e.w.modifiedPoints(), kFourPoints);
    QCOMPARE(e.text(e.rowOf(60), 1), QString("3.350"));
    QCOMPARE(e.text(e.rowOf(100), 1), QString("3.600"));
    const QString kept("Empty value|A point needs both its SOC and its OCV: the cell keeps %1.");
    const QString removal(" To take the point out, select its row and press \"Remove Point\".");
    QCOMPARE(e.dialogs.warnings,
             (QStringList{kept.arg("3.350 V") + removal, kept.arg("60 %") + removal, kept.arg("3.600 V")}));

    // Moving a point to a free SOC keeps its OCV when it fits there.
    e.type(e.rowOf(60), 0, "70");
    QVERIFY(!e.w.modifiedPoints().contains(60));
    QCOMPARE(e.w.modifiedPoints().value(70), 3.35);

    // ... as it holds it, not as the table shows it.
    Editor fine({{0, 2.8}, {40, 3.3}, {60, 3.3639}, {100, 3.6}});
    QCOMPARE(fine.text(fine.rowOf(60), 1), QString("3.364"));
    fine.type(fine.rowOf(60), 0, "70");
    QCOMPARE(fine.w.modifiedPoints(), (PointMap{{0, 2.8}, {40, 3.3}, {70, 3.3639}, {100, 3.6}}));
}

void TestSocOcvCurveEditor::aMovedPointStaysUntilItFitsAtItsNewSoc()
{
    Editor e(kFourPoints);
    // 3.35 V does not fit between 0 % (2.8 V) and 40 % (3.30 V).
    e.type(e.rowOf(60), 0, "30");
    QCOMPARE(e.dialogs.warnings,
             QStringList{"Voltage out of range|Voltage is out of neighboring soc voltage range 2.8000V to 3.3000V"});
    QCOMPARE(e.w.modifiedPoints(), kFourPoints);
    const int row = e.rowOf(60);
    QVERIFY(row >= 0);
    QCOMPARE(e.text(row, 1), QString("3.350"));
    QVERIFY(e.t()->item(row, 0)->flags() & Qt::ItemIsEditable); // open for another try
    e.press("Commit Changes");
    QCOMPARE(e.commits, QList<PointMap>{kFourPoints});

    // Where it fits, it moves; its old place is no neighbour of its new one.
    e.type(row, 0, "50");
    QCOMPARE(e.w.modifiedPoints(), (PointMap{{0, 2.8}, {40, 3.30}, {50, 3.35}, {100, 3.6}}));
    QCOMPARE(e.dialogs.warnings.size(), 1);
}

void TestSocOcvCurveEditor::anOcvTypedBeforeItsSocWaitsForIt()
{
    Editor e(kFourPoints);
    e.press("Insert Point");
    e.type(4, 1, "2.9"); // no SOC yet: must not land on the 0 % point
    QCOMPARE(e.w.modifiedPoints(), kFourPoints);
    const int row = [&]() {
        for (int r = 0; r < e.t()->rowCount(); ++r)
            if (e.text(r, 0).isEmpty())
                return r;
        return -1;
    }();
    QVERIFY(row >= 0);
    e.type(row, 0, "20");
    QCOMPARE(e.w.modifiedPoints().value(20), 2.9);
    QCOMPARE(e.w.modifiedPoints().size(), 5);
}

void TestSocOcvCurveEditor::aPointWithoutOcvIsNotCommitted()
{
    Editor e(kFourPoints);
    e.newPoint(50);
    QVERIFY(e.w.isModified());
    QVERIFY(e.w.modifiedCurve());
    e.press("Commit Changes");
    QCOMPARE(e.commits, QList<PointMap>{kFourPoints});
    QCOMPARE(e.w.pointCount(), 4);
}

void TestSocOcvCurveEditor::aSocWaitingForItsOcvIsNotTakenTwice_data()
{
    QTest::addColumn<bool>("moved"); // the second row is a stored point moved there, else a new one
    QTest::newRow("new row") << false;
    QTest::newRow("stored point moved") << true;
}

// A row whose SOC waits for its OCV holds that SOC: another row given it
// too would put two rows on one point, the later OCV silently replacing the
// earlier and one row showing a point that is not committed.
void TestSocOcvCurveEditor::aSocWaitingForItsOcvIsNotTakenTwice()
{
    QFETCH(bool, moved);
    Editor e(kFourPoints);
    e.press("Insert Point");
    QVERIFY(e.typeCell(4, 0, "50"));
    QVERIFY(e.dialogs.warnings.isEmpty());
    // The window opens its OCV cell; the user leaves it for later.
    QTRY_VERIFY(e.t()->currentIndex().column() == 1 && qobject_cast<QLineEdit*>(QApplication::focusWidget())
                && e.t()->viewport()->isAncestorOf(QApplication::focusWidget()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    int second = e.rowOf(60);
    if (!moved) {
        e.press("Insert Point");
        second = e.t()->rowCount() - 1;
    }
    QVERIFY(e.typeCell(second, 0, "50"));
    QCOMPARE(e.dialogs.warnings, QStringList{"Duplicated SoC value|Trying to add already existing soc: 50%%"});
    QCOMPARE(e.text(second, 0), moved ? QString("60") : QString());
    QCOMPARE(e.w.modifiedPoints(), kFourPoints);

    QVERIFY(e.typeCell(e.rowOf(50), 1, "3.32"));
    QCOMPARE(e.w.modifiedPoints().value(50), 3.32);
    int rowsAt50 = 0;
    for (int r = 0; r < e.t()->rowCount(); ++r)
        rowsAt50 += e.text(r, 0) == "50";
    QCOMPARE(rowsAt50, 1);
    QCOMPARE(e.w.modifiedPoints().size(), 5);
    QCOMPARE(e.dialogs.warnings.size(), 1);
}

void TestSocOcvCurveEditor::zeroAndFullCannotBeRemoved()
{
    Editor e(kFourPoints);
    QVERIFY(e.selectRows({0, 40}));
    e.press("Remove Point");
    QCOMPARE(e.dialogs.warnings, QStringList{"Not allowed to remove|SoC 0% and 100% can't be removed, only modified"});
    QCOMPARE(e.w.modifiedPoints().keys(), (QList<int>{0, 60, 100}));
    QCOMPARE(e.t()->rowCount(), 3);
    QVERIFY(e.rowOf(0) >= 0);
    QCOMPARE(e.w.modifiedCurve()->data()->size(), 3);
    QVERIFY(!e.w.removeButton()->isEnabled());
}

void TestSocOcvCurveEditor::zeroAndFullKeepTheirSoc()
{
    Editor e(kFourPoints);
    QVERIFY(testkit::reach(e.t()));
    auto openEditors = [&e]() {
        int n = 0;
        for (QLineEdit* editor : e.t()->viewport()->findChildren<QLineEdit*>())
            n += editor->isVisible();
        return n;
    };
    auto doubleClick = [&e](int row, int column) {
        // The press a double click begins with, then the double click.
        const QRect cell = e.t()->visualRect(e.t()->model()->index(row, column));
        QTest::mouseClick(e.t()->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        QTest::mouseDClick(e.t()->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    };
    // Another point's SOC opens for editing (it may move) ...
    doubleClick(e.rowOf(40), 0);
    QCOMPARE(openEditors(), 1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_COMPARE(openEditors(), 0);
    // ... the ends' do not, and a SOC given to them all the same is refused.
    for (int soc : {0, 100}) {
        doubleClick(e.rowOf(soc), 0);
        QCOMPARE(openEditors(), 0);
        e.type(e.rowOf(soc), 0, "50");
        QCOMPARE(e.dialogs.warnings.last(),
                 QString("Not allowed to remove|SoC 0% and 100% can't be removed, only modified"));
        QVERIFY(e.rowOf(soc) >= 0);
    }
    QCOMPARE(e.w.modifiedPoints(), kFourPoints);
    // Their OCV can be modified (the window active again after the warnings).
    QVERIFY(testkit::reach(e.t()));
    doubleClick(e.rowOf(0), 1);
    QCOMPARE(openEditors(), 1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    e.type(e.rowOf(0), 1, "2.5");
    e.type(e.rowOf(100), 1, "4.2");
    QCOMPARE(e.w.modifiedPoints(), (PointMap{{0, 2.5}, {40, 3.30}, {60, 3.35}, {100, 4.2}}));
}

void TestSocOcvCurveEditor::insertStopsAtTheMaximum()
{
    PointMap full;
    for (int i = 0; i < 31; ++i)
        full.insert(i, 3.0 + i * 0.01);
    Editor e(full);
    QVERIFY(e.w.insertButton()->isEnabled());
    e.press("Insert Point");
    QCOMPARE(e.t()->rowCount(), 32);
    QVERIFY(!e.w.insertButton()->isEnabled());
    e.press("Insert Point");
    QCOMPARE(e.t()->rowCount(), 32);

    QVERIFY(e.selectRows({5}));
    e.press("Remove Point");
    QCOMPARE(e.t()->rowCount(), 31);
    QVERIFY(e.w.insertButton()->isEnabled());

    e.w.setPoints(full);
    e.press("Insert Point");
    QVERIFY(!e.w.insertButton()->isEnabled());
    e.press("Reset Points");
    QCOMPARE(e.t()->rowCount(), 31);
    QVERIFY(e.w.insertButton()->isEnabled());
}

void TestSocOcvCurveEditor::anEmptyInsertedRowCanBeRemoved()
{
    Editor e(kFourPoints);
    e.press("Insert Point"); // selects the new row
    // The new row, clicked in the table, and the Delete key.
    QVERIFY(testkit::reach(e.t()));
    const QModelIndex added = e.t()->model()->index(e.t()->rowCount() - 1, 1);
    QTest::mouseClick(e.t()->viewport(), Qt::LeftButton, Qt::NoModifier, e.t()->visualRect(added).center());
    QTest::keyClick(e.t(), Qt::Key_Delete);
    QCOMPARE(e.t()->rowCount(), 4);
    QVERIFY(e.dialogs.warnings.isEmpty());
    QCOMPARE(e.w.modifiedPoints(), kFourPoints);
}

void TestSocOcvCurveEditor::deleteKeyRemovesSelectedPoints()
{
    Editor e(kFourPoints);
    // Without the focus the key is swallowed and nothing goes.
    e.t()->selectRow(e.rowOf(60));
    QTest::keyClick(e.t(), Qt::Key_Delete);
    QCOMPARE(e.t()->rowCount(), 4);

    e.w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&e.w));
    e.w.activateWindow();
    e.t()->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(e.t()->hasFocus(), 5000);
    e.t()->selectRow(e.rowOf(60));
    QTest::keyClick(e.t(), Qt::Key_Delete);
    QCOMPARE(e.t()->rowCount(), 3);
    QVERIFY(!e.w.modifiedPoints().contains(60));
}

void TestSocOcvCurveEditor::resetsBringBackGivenAndDefaultPoints()
{
    Editor e(kFourPoints);
    e.press("Reset Points to\nDefault Values");
    QCOMPARE(e.w.modifiedPoints(), e.w.defaultPoints());
    QCOMPARE(e.t()->rowCount(), 27);
    QCOMPARE(e.w.modifiedCurve()->data()->size(), 27);
    QCOMPARE(e.w.plot()->graph(0)->data()->size(), 4); // curve 0 keeps the given points
    QVERIFY(e.w.isModified());

    e.press("Reset Points");
    QCOMPARE(e.w.modifiedPoints(), kFourPoints);
    QVERIFY(!e.w.modifiedCurve());
    QVERIFY(!e.w.isModified());
    QCOMPARE(e.t()->rowCount(), 4);
    QVERIFY(e.dialogs.warnings.isEmpty()); // the refills were not taken for edits
}

// The window goes (with its page, at the program's end) while a cell is
// being typed: the text left in the cell is not handed to a window half gone.
void TestSocOcvCurveEditor::theWindowGoesWhileACellIsTyped()
{
    auto e = std::make_unique<Editor>(kFourPoints);
    QLineEdit* cell = e->openCell(e->rowOf(40), 1);
    QVERIFY(cell);
    QTest::keyClick(cell, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(cell, "3.31");
    e.reset();
}

QTEST_MAIN(TestSocOcvCurveEditor)
#include "tst_sococvcurveeditor.moc"
