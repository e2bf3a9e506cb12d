// The main window's page stack: a page asks for all the rows of its lists,
// and where the screen has not the room it gives up those the lists scroll,
// never its other rows.
#include "CurrentPageStack.h"

#include <QTest>
#include <QTreeWidget>
#include <QVBoxLayout>

class TestCurrentPageStack : public QObject
{
    Q_OBJECT
private slots:
    void listsScrollTheirOwnRows()
    {
        CurrentPageStack stack;
        auto* fixed = new QWidget;
        fixed->setMinimumHeight(200);
        auto* list = new QTreeWidget;
        for (int i = 0; i < 100; ++i)
            new QTreeWidgetItem(list, {QString::number(i)});
        list->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
        auto* page = new QWidget;
        auto* layout = new QVBoxLayout(page);
        layout->addWidget(fixed);
        layout->addWidget(list);
        stack.addWidget(page);
        stack.show();
        QVERIFY(QTest::qWaitForWindowExposed(&stack));

        const int rows = list->sizeHint().height();
        QVERIFY(rows > 100 * 10);
        QVERIFY(stack.sizeHint().height() > 200 + rows);
        QVERIFY(stack.minimumSizeHint().height() < 200 + rows / 2);
        QVERIFY(stack.minimumSizeHint().height() > 200);
        // Without a list the page asks for all of its room.
        list->hide();
        QCOMPARE(stack.minimumSizeHint(), stack.sizeHint());
    }
};

QTEST_MAIN(TestCurrentPageStack)
#include "tst_currentpagestack.moc"
