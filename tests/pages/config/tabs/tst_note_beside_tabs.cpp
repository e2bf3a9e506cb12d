// The note beside an editor of a tab's first row, on an X screen (Xvfb)
// with clicks made through the server as a mouse makes them: the note
// covers neither the tab bar, nor any other control, nor the caption and
// unit of its editor's row; a click where it stands reaches the window under
// it, and a click on a tab brings that tab forward. It stands as long as the
// slip it speaks of, also after the user went to another tab and back. The
// note of "Capacity" leaves its unit "Ah" in sight.
#include "LinkedWindow.h"
#include "ScreenUser.h"
#include "VirtualScreen.h"

#include "EditorNote.h"
#include "ParamConversion.h"
#include "myTabWidget.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTabBar>

#include <cstdio>
#include <memory>

namespace {

QRect globalRect(const QWidget* w)
{
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

bool isControl(const QWidget* w)
{
    return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w)
           || qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractButton*>(w)
           || qobject_cast<const QTabBar*>(w) || qobject_cast<const QAbstractSlider*>(w)
           || qobject_cast<const QAbstractItemView*>(w);
}

// What the note lies over of the window, other than its editor: controls,
// and the labels of the editor's row.
QStringList covered(const EditorNote* note)
{
    const QRect at = note->frameGeometry();
    QWidget* editor = note->editor();
    QStringList found;
    for (QWidget* w : editor->window()->findChildren<QWidget*>()) {
        if (w == editor || editor->isAncestorOf(w) || w->isAncestorOf(editor) || !w->isVisible())
            continue;
        const QRect seen = w->visibleRegion().boundingRect();
        if (seen.isEmpty())
            continue;
        const QRect shown(w->mapToGlobal(seen.topLeft()), seen.size());
        const bool rowLabel = qobject_cast<QLabel*>(w) && w->parentWidget() == editor->parentWidget()
                              && qAbs(shown.center().y() - globalRect(editor).center().y()) <= editor->height() / 2;
        if ((isControl(w) || rowLabel) && shown.intersects(at))
            found << QString::fromLatin1(w->metaObject()->className()) + " " + w->objectName();
    }
    return found;
}

// Which widget a mouse press reaches.
struct PressWitness : QObject
{
    QPointer<QWidget> pressed;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonPress && !pressed)
            pressed = qobject_cast<QWidget*>(watched);
        return false;
    }
};

} // namespace

class TestNoteBesideTabs : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase() { w.reset(); }
    void clicksPassTheNote();
    void noteLeavesTheUnitInSight();

private:
    std::unique_ptr<LinkedWindow> w;
    ScreenUser user;
};

void TestNoteBesideTabs::initTestCase()
{
    QVERIFY(user.open(qgetenv("DISPLAY").toStdString()));
    w.reset(new LinkedWindow);
    QCOMPARE(w->open(), QString());
}

void TestNoteBesideTabs::clicksPassTheNote()
{
    myTabWidget* tabs = w->page->tabWidget;
    QWidget* tab = w->tab("Protections");
    QVERIFY(testkit::clickTab(tabs, tab));
    // The number editor nearest the tab bar.
    ConfigParam* top = nullptr;
    for (ConfigParam* p : w->page->configParams()) {
        auto* edit = qobject_cast<QLineEdit*>(p->widget);
        if (!edit || !edit->isVisible() || !tab->isAncestorOf(edit) || p->widgetKind != ParamConversion::LineEdit
            || p->valueType == ParamConversion::TwoChars)
            continue;
        if (!top || globalRect(edit).top() < globalRect(top->widget).top())
            top = p;
    }
    QVERIFY(top);
    QTRY_VERIFY_WITH_TIMEOUT(!top->slot->pending, LinkedWindow::kWaitMs);
    QVERIFY(testkit::typeInto(top->widget, "12a"));
    QTRY_VERIFY(EditorNote::current() && EditorNote::current()->isVisible());
    EditorNote* note = EditorNote::current();
    QCOMPARE(note->editor(), top->widget);
    QTabBar* bar = tabs->tabBar();
    QTRY_VERIFY(!note->frameGeometry().intersects(globalRect(bar)));
    QVERIFY2(covered(note).isEmpty(), qPrintable(covered(note).join(", ")));

    // A press where the note stands reaches the window beneath it.
    PressWitness witness;
    qApp->installEventFilter(&witness);
    const QPoint middle = note->frameGeometry().center();
    user.click(middle.x(), middle.y());
    QTRY_VERIFY(witness.pressed);
    qApp->removeEventFilter(&witness);
    QVERIFY2(witness.pressed->window() == w->rig.window.get(), witness.pressed->metaObject()->className());
    QVERIFY(EditorNote::current() == note && note->isVisible());

    // A click on the next tab brings it forward; the note goes with its
    // editor out of sight and comes back with it, the slip still standing.
    const int protections = tabs->indexOf(tab);
    const int next = protections + 1 < tabs->count() ? protections + 1 : protections - 1;
    const QPoint nextTab = bar->mapToGlobal(bar->tabRect(next).center());
    user.click(nextTab.x(), nextTab.y());
    QTRY_COMPARE(tabs->currentIndex(), next);
    QTRY_VERIFY(!note->isVisible());
    const QPoint back = bar->mapToGlobal(bar->tabRect(protections).center());
    user.click(back.x(), back.y());
    QTRY_COMPARE(tabs->currentIndex(), protections);
    QTRY_VERIFY(EditorNote::current() == note && note->isVisible());
    QCOMPARE(static_cast<QLineEdit*>(top->widget)->text(), QString("12a"));
    QTRY_VERIFY(!note->frameGeometry().intersects(globalRect(bar)));
}

void TestNoteBesideTabs::noteLeavesTheUnitInSight()
{
    QVERIFY(testkit::clickTab(w->page->tabWidget, w->tab("General")));
    ConfigParam* capacity = w->param("General", "Capacity");
    QVERIFY(capacity);
    QLabel* unit = nullptr;
    for (auto* label : capacity->widget->parentWidget()->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
        if (label->text() == "Ah" && qAbs(globalRect(label).center().y() - globalRect(capacity->widget).center().y()) < 4)
            unit = label;
    QVERIFY(unit && unit->isVisible());
    QVERIFY(testkit::typeInto(capacity->widget, "-5"));
    QTRY_VERIFY(EditorNote::current() && EditorNote::current()->isVisible());
    EditorNote* note = EditorNote::current();
    QCOMPARE(note->editor(), capacity->widget);
    QVERIFY2(!note->frameGeometry().intersects(globalRect(unit)),
             qPrintable(QString("note at %1,%2 %3x%4, unit at %5,%6")
                            .arg(note->frameGeometry().x())
                            .arg(note->frameGeometry().y())
                            .arg(note->frameGeometry().width())
                            .arg(note->frameGeometry().height())
                            .arg(globalRect(unit).x())
                            .arg(globalRect(unit).y())));
    QVERIFY2(covered(note).isEmpty(), qPrintable(covered(note).join(", ")));
    QTest::keyClick(capacity->widget, Qt::Key_Escape);
}

int main(int argc, char** argv)
{
    VirtualScreen screen;
    QString error;
    if (!screen.start(QStringLiteral("1366x768"), &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    QGuiApplication::setDesktopSettingsAware(false);
    QApplication app(argc, argv);
    TestNoteBesideTabs test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_note_beside_tabs.moc"
