// The main window linked to the emulated unit, walked with the Tab key as a
// keyboard user walks it: from where the window starts, round every page
// from the port row, and from the tab bar of each tab of the Configuration
// page at level 2, every stop until the port row
// has a name a screen reader says (not just its group's title), each fold
// of a group is one stop (its arrow) before the group's own stops, and the
// side list comes after the page and before the port row. A folded group's
// controls are reached neither by Tab nor by Shift+Tab. Every control a
// mouse can use on the page shown is one of the stops. The External
// components page is walked in each of its views, opened by keys: the
// gallery, the display unit and the Bluetooth module.
#include "ConfigUnitRig.h"
#include "KeyboardWalk.h"

#include "BluetoothModule.h"
#include "ConfigParam.h"
#include "EditorNote.h"
#include "ExternalComponentsPage.h"
#include "UserEdits.h"
#include "myTabWidget.h"

#include <QCheckBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

using namespace keywalk;

namespace {

// Shift+Tab pressed from the widget until the focus reaches stop (or comes
// back to a stop, or after limit presses).
QList<QWidget*> walkBackTo(QWidget* from, QWidget* stop, int limit)
{
    QList<QWidget*> stops;
    from->setFocus(Qt::BacktabFocusReason);
    for (int press = 0; press < limit; ++press) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QWidget* now = QApplication::focusWidget();
        if (!now || stops.contains(now) || now == stop)
            break;
        stops << now;
    }
    return stops;
}

// The stops that lie in a folded group, as the user could not see them.
QStringList unseen(const QList<QWidget*>& stops, const QList<WidgetFold*>& folded)
{
    QStringList hidden;
    for (QWidget* s : stops)
        for (WidgetFold* f : folded)
            if (f->content()->isAncestorOf(s))
                hidden << describe(s);
    return hidden;
}

// A press, move and release on the tab bar, as a drag of the mouse.
void dragOnTabBar(QTabBar* bar, const QPoint& from, const QPoint& to)
{
    const struct
    {
        QEvent::Type type;
        QPoint at;
        Qt::MouseButton button;
        Qt::MouseButtons held;
    } steps[] = {{QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton},
                 {QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton},
                 {QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton}};
    for (const auto& step : steps) {
        QMouseEvent e(step.type, step.at, bar->mapToGlobal(step.at), step.button, step.held, Qt::NoModifier);
        QApplication::sendEvent(bar, &e);
    }
}

} // namespace

class TestKeyboardWalk : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(m_rig.startEmulator()); }
    void fromTheStartToThePortRow();
    void fromTheConfigurationTabsToThePortRow();
    void foldedGroupsAreOutOfTheWalk();
    void externalComponentsByKeys();
    void focusLandsWhereTheNextKeyChangesNothing();
    void aFoldedGroupSaysItHoldsAValueNotSent();
    void aFoldedGroupSaysTheBmsKeptItsValue();

private:
    ConfigUnitRig m_rig;
    // The window linked and read, logged in at level 2 by the page's button,
    // the General tab shown: its "Capacity" field.
    void openCapacityAtLevel2(QLineEdit** capacity);
};

void TestKeyboardWalk::openCapacityAtLevel2(QLineEdit** capacity)
{
    QVERIFY(m_rig.openWindow());
    BMS_GUI& w = *m_rig.window;
    QVERIFY(m_rig.loadConfiguration());
    QVERIFY(testkit::clickRow(w.pageList(), w.pageStack()->indexOf(m_rig.page)));
    QVERIFY(testkit::logIn(m_rig.page, m_rig.prompter, 2, &EmulatedUnit::password));
    QVERIFY(testkit::clickTab(m_rig.page->tabWidget, testkit::tabTitled(m_rig.page->tabWidget, "General")));
    QTRY_VERIFY(testkit::activate(&w) && QApplication::activeWindow() == &w);
    const ConfigParamSlot* slot = m_rig.page->paramSlot(0x01F5);
    QVERIFY(slot && !slot->params.isEmpty());
    auto* edit = qobject_cast<QLineEdit*>(slot->params.first()->widget);
    QVERIFY(edit && edit->isEnabled());
    *capacity = edit;
}

// The window as it opens on the Status page, then every page; a fold's arrow
// folds by Space.
void TestKeyboardWalk::fromTheStartToThePortRow()
{
    QVERIFY(m_rig.openWindow());
    BMS_GUI& w = *m_rig.window;
    QVERIFY(m_rig.loadConfiguration());
    QTRY_VERIFY_WITH_TIMEOUT(w.isVisible() && w.windowTitle().contains("BMS SN:"), ConfigUnitRig::kLinkTimeoutMs);
    // The box just answered hands the activation back as it goes.
    QTRY_VERIFY(testkit::activate(&w) && QApplication::activeWindow() == &w);
    const Walk walk = walkToThePortRow(w, 200);
    const QString fault = faultOf(w, walk);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));

    // Every other page, chosen in the side list: from the port row's end
    // round through the page.
    QStringList faults;
    for (int row = 1; row < w.pageList()->count(); ++row) {
        QVERIFY(testkit::clickRow(w.pageList(), row));
        w.autoConnectBox()->setFocus(Qt::TabFocusReason);
        const QString why = faultOf(w, walkToThePortRow(w, 200));
        if (!why.isEmpty())
            faults << w.pageList()->item(row)->text().replace('\n', ' ') + ": " + why;
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join("\n")));
    QVERIFY(testkit::clickRow(w.pageList(), 0));

    WidgetFold* fold = nullptr;
    for (WidgetFold* f : w.pageStack()->currentWidget()->findChildren<WidgetFold*>())
        if (!fold && walk.stops.contains(f->arrowButton()))
            fold = f;
    QVERIFY(fold);
    const QString title = fold->content()->title();
    QCOMPARE(spokenName(fold->arrowButton()), QString("Fold %1").arg(title));
    fold->arrowButton()->setFocus();
    QTest::keyClick(fold->arrowButton(), Qt::Key_Space);
    QTRY_VERIFY(fold->isFolded() && fold->isIdle());
    QCOMPARE(spokenName(fold->arrowButton()), QString("Unfold %1").arg(title));
}

// The Configuration page loaded and open at level 2, each of its tabs (one
// of them undocked and docked back first): the tab bar, then every editor
// of the tab shown.
void TestKeyboardWalk::fromTheConfigurationTabsToThePortRow()
{
    QVERIFY(m_rig.openWindow());
    BMS_GUI& w = *m_rig.window;
    QVERIFY(m_rig.loadConfiguration());
    QVERIFY(testkit::clickRow(w.pageList(), w.pageStack()->indexOf(m_rig.page)));
    QVERIFY(testkit::logIn(m_rig.page, m_rig.prompter, 2, &EmulatedUnit::password));
    QTabBar* bar = m_rig.page->tabWidget->tabBar();
    // A tab dragged out into a window of its own and docked back by closing
    // that window keeps its place in the walk.
    QWidget* general = m_rig.page->tabWidget->widget(1);
    const QPoint start = bar->tabRect(1).center();
    dragOnTabBar(bar, start, start + QPoint(0, 40));
    QVERIFY(general->isWindow());
    QVERIFY(general->close());
    QTRY_VERIFY(!general->isWindow() && m_rig.page->tabWidget->indexOf(general) == 1);
    QStringList faults;
    for (int index = 0; index < bar->count(); ++index) {
        const QString tab = bar->tabText(index);
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
        QTRY_COMPARE(bar->currentIndex(), index);
        bar->setFocus(Qt::TabFocusReason);
        const Walk walk = walkToThePortRow(w, 400);
        const QString fault = faultOf(w, walk);
        if (!fault.isEmpty())
            faults << tab + ": " + fault;
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join("\n")));
}

// Groups folded by Space on their arrows: neither Tab nor Shift+Tab reaches
// what the folds cover ("Logout" among them), and their buttons do nothing.
void TestKeyboardWalk::foldedGroupsAreOutOfTheWalk()
{
    QVERIFY(m_rig.openWindow());
    BMS_GUI& w = *m_rig.window;
    QVERIFY(m_rig.loadConfiguration());
    QVERIFY(testkit::clickRow(w.pageList(), w.pageStack()->indexOf(m_rig.page)));
    QVERIFY(testkit::logIn(m_rig.page, m_rig.prompter, 2, &EmulatedUnit::password));
    QTabBar* bar = m_rig.page->tabWidget->tabBar();
    QStringList faults;
    for (const QString& tab : {QString("Protections"), QString("General")}) {
        QVERIFY(testkit::clickTab(m_rig.page->tabWidget, testkit::tabTitled(m_rig.page->tabWidget, tab)));
        QList<WidgetFold*> folded;
        for (WidgetFold* f : m_rig.page->tabWidget->currentWidget()->findChildren<WidgetFold*>())
            if (f->isVisible() && folded.size() < 2)
                folded << f;
        QVERIFY(!folded.isEmpty());
        for (WidgetFold* f : folded) {
            f->arrowButton()->setFocus(Qt::TabFocusReason);
            QTest::keyClick(f->arrowButton(), Qt::Key_Space);
            QTRY_VERIFY(f->isFolded() && f->isIdle());
        }
        bar->setFocus(Qt::TabFocusReason);
        const Walk walk = walkToThePortRow(w, 400);
        QVERIFY2(walk.reachedPortRow, qPrintable(tab));
        const QStringList forward = unseen(walk.stops, folded);
        if (!forward.isEmpty())
            faults << tab + ", Tab: " + forward.join("; ");
        const QStringList back = unseen(walkBackTo(walk.stops.last(), bar, 400), folded);
        if (!back.isEmpty())
            faults << tab + ", Shift+Tab: " + back.join("; ");
    }
    // The page's own groups: "Security" folded, its "Logout" out of reach.
    QVERIFY(testkit::clickTab(m_rig.page->tabWidget, m_rig.page->tabWidget->widget(0)));
    WidgetFold* security = nullptr;
    for (WidgetFold* f : m_rig.page->tabWidget->currentWidget()->findChildren<WidgetFold*>())
        if (f->content()->title() == "Security")
            security = f;
    QVERIFY(security);
    security->arrowButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(security->arrowButton(), Qt::Key_Space);
    QTRY_VERIFY(security->isFolded() && security->isIdle());
    bar->setFocus(Qt::TabFocusReason);
    const Walk walk = walkToThePortRow(w, 400);
    QVERIFY(walk.reachedPortRow);
    QVERIFY(!walk.stops.contains(m_rig.page->logoutButton));
    QVERIFY(!walkBackTo(walk.stops.last(), bar, 400).contains(m_rig.page->logoutButton));
    QVERIFY(!m_rig.page->logoutButton->isEnabled());
    QTest::keyClick(m_rig.page->logoutButton, Qt::Key_Space);
    QCOMPARE(m_rig.page->accessLevel, 2);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join("\n")));
    // Unfolded, its buttons are the unit's again.
    QTest::keyClick(security->arrowButton(), Qt::Key_Space);
    QTRY_VERIFY(!security->isFolded() && security->isIdle());
    QVERIFY(m_rig.page->logoutButton->isEnabled());
}

// The External components page chosen by the arrows in the side list; each
// picture opened by Space from its stop, each view walked round, and "Back
// to list" pressed by Space brings the keys back to the picture. A click
// on Configuration then asks whether to load.
void TestKeyboardWalk::externalComponentsByKeys()
{
    QVERIFY(m_rig.openWindow());
    BMS_GUI& w = *m_rig.window;
    // Asked at the link whether to load: not now (Escape).
    QVERIFY(m_rig.waitLoadQuestion());
    QTest::keyClick(m_rig.page->loadQuestion(), Qt::Key_Escape);
    QTRY_VERIFY(!m_rig.page->loadQuestion()->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(w.isVisible() && w.windowTitle().contains("BMS SN:"), ConfigUnitRig::kLinkTimeoutMs);
    QTRY_VERIFY(testkit::activate(&w) && QApplication::activeWindow() == &w);
    QListWidget* pages = w.pageList();
    pages->setFocus(Qt::TabFocusReason);
    while (pages->currentRow() < pages->count() - 1)
        QTest::keyClick(pages, Qt::Key_Down);
    ExternalComponentsPage* page = w.extComponentsPage();
    QTRY_COMPARE(w.pageStack()->currentWidget(), static_cast<QWidget*>(page));
    // Passing the Configuration page, nothing loaded, asked nothing.
    QVERIFY(!m_rig.page->loadQuestion()->isVisible());
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(pages));
    w.autoConnectBox()->setFocus(Qt::TabFocusReason);
    const Walk gallery = walkToThePortRow(w, 50);
    const QString galleryFault = faultOf(w, gallery);
    QVERIFY2(galleryFault.isEmpty(), qPrintable("the gallery: " + galleryFault));

    QStringList faults;
    const QList<ClickableLabel*> tiles = page->findChildren<ClickableLabel*>();
    QCOMPARE(tiles.size(), 2);
    for (ClickableLabel* tile : tiles) {
        const QString name = tile->accessibleName();
        QVERIFY(gallery.stops.contains(tile));
        tile->setFocus(Qt::TabFocusReason);
        QTest::keyClick(tile, Qt::Key_Space);
        QTRY_VERIFY(!tile->isVisible());
        QWidget* component = page->findChild<QStackedWidget*>()->currentWidget();
        QCOMPARE(component->accessibleName(), name);
        // The keys go on from the component, where the next one changes nothing.
        QCOMPARE(QApplication::focusWidget(), component);
        const Walk walk = walkToThePortRow(w, 100);
        const QString fault = faultOf(w, walk);
        if (!fault.isEmpty())
            faults << name + ": " + fault;
        QPushButton* back = nullptr;
        for (QWidget* stop : walk.stops)
            if (auto* b = qobject_cast<QPushButton*>(stop); b && b->text() == "Back to list")
                back = b;
        QVERIFY2(back, qPrintable(name));
        back->setFocus(Qt::TabFocusReason);
        QTest::keyClick(back, Qt::Key_Space);
        QTRY_VERIFY(tile->isVisible());
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(tile));
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join("\n")));
    // Chosen by a click, which leaves the keys in the side list, the
    // Configuration page asks at once.
    QVERIFY(testkit::clickRow(pages, w.pageStack()->indexOf(m_rig.page)));
    QTRY_VERIFY(m_rig.page->loadQuestion()->isVisible());
    QTest::keyClick(m_rig.page->loadQuestion(), Qt::Key_Escape);
    QTRY_VERIFY(!m_rig.page->loadQuestion()->isVisible());
}

// Logged in by keys on the login button: at level 2 the button goes off, and
// the keys land on the tab bar, not on "Logout" (one more Space would log
// the unit out). Ctrl+1 and Ctrl+0 show their tabs and leave the keys on the
// tab bar too, whichever control of the tab had them before. A page chosen by a click in the side list, the keys in the
// page left, leaves them on the side list.
void TestKeyboardWalk::focusLandsWhereTheNextKeyChangesNothing()
{
    QVERIFY(m_rig.openWindow());
    BMS_GUI& w = *m_rig.window;
    QVERIFY(m_rig.loadConfiguration());
    ConfigPage* page = m_rig.page;
    QVERIFY(testkit::clickRow(w.pageList(), w.pageStack()->indexOf(page)));
    QTRY_VERIFY(testkit::activate(&w) && QApplication::activeWindow() == &w);
    QTabBar* bar = page->tabWidget->tabBar();
    for (int level = 1; level <= 2; ++level) {
        m_rig.prompter.passwords = QStringList{EmulatedUnit::password(level)};
        page->loginButton->setFocus(Qt::TabFocusReason);
        QTest::keyClick(page->loginButton, Qt::Key_Space);
        QTRY_COMPARE_WITH_TIMEOUT(page->accessLevel, level, ConfigUnitRig::kLinkTimeoutMs);
    }
    QVERIFY(!page->loginButton->isEnabled());
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(bar));
    QTest::keyClick(bar, Qt::Key_Space);
    QCOMPARE(page->accessLevel, 2);

    // From a control of the tab (where the page keeps the focus for its
    // return), to another tab and back.
    page->logoutButton->setFocus(Qt::TabFocusReason);
    for (const Qt::Key key : {Qt::Key_1, Qt::Key_0}) {
        QTest::keyClick(QApplication::focusWidget(), key, Qt::ControlModifier);
        QTRY_COMPARE(page->tabWidget->currentIndex(), key == Qt::Key_1 ? 1 : 0);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(bar));
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QCOMPARE(page->accessLevel, 2);

    QVERIFY(testkit::clickRow(w.pageList(), 0));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w.pageList()));
}

// "-5" typed into "Capacity" and left by Tab stays as a slip, not sent; its
// group folded by keys then says on its title strip and in its arrow's name
// that it holds a value not sent. Taken back by Escape, or corrected and
// sent, the group folded again says nothing of it. The field's note waits
// while the group is folded.
void TestKeyboardWalk::aFoldedGroupSaysItHoldsAValueNotSent()
{
    QLineEdit* capacity = nullptr;
    openCapacityAtLevel2(&capacity);
    if (QTest::currentTestFailed())
        return;
    WidgetFold* pack = nullptr;
    for (QWidget* p = capacity->parentWidget(); p && !pack; p = p->parentWidget())
        pack = qobject_cast<WidgetFold*>(p);
    QVERIFY(pack);
    const QString folded = QStringLiteral("Unfold ") + pack->content()->title();
    // Tab or Shift+Tab from the focus until it reaches the widget.
    auto tabTo = [](QWidget* target, bool back) {
        for (int press = 0; press < 40 && QApplication::focusWidget() != target; ++press) {
            if (back)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            else
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        return QApplication::focusWidget() == target;
    };
    // Shift+Tab to the group's arrow, and Space: empty when it folded.
    auto foldByKeys = [&]() -> QString {
        if (!tabTo(pack->arrowButton(), true)) {
            QWidget* at = QApplication::focusWidget();
            return QStringLiteral("the arrow not reached, the keys on ") + (at ? describe(at) : QStringLiteral("nothing"));
        }
        QTest::keyClick(pack->arrowButton(), Qt::Key_Space);
        if (!QTest::qWaitFor([&] { return pack->isIdle(); }, testkit::kRigWaitMs))
            return QStringLiteral("the fold did not come to rest");
        return pack->isFolded() ? QString() : QStringLiteral("not folded");
    };
    auto slip = [&] {
        QTest::keyClick(capacity, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(capacity, "-5");
        QTest::keyClick(capacity, Qt::Key_Tab);
    };
    capacity->setFocus(Qt::TabFocusReason);
    const int writes = m_rig.received("CF2,01F5").size();
    // Each way the slip ends: Escape, then a value the unit takes.
    const struct
    {
        const char* how;
        QString typed;
        bool sent;
    } ends[] = {{"taken back", QString(), false}, {"corrected", "123.4", true}};
    for (const auto& end : ends) {
        slip();
        QCOMPARE(capacity->text(), QString("-5"));
        QString fault = foldByKeys();
        QVERIFY2(fault.isEmpty(), qPrintable(QString(end.how) + ": " + fault));
        QVERIFY2(pack->unsentMark()->isVisible(), end.how);
        QCOMPARE(pack->unsentMark()->text(), QString("Value not sent"));
        // The note at the field waits while the group is folded over it.
        QVERIFY(EditorNote::current() && EditorNote::current()->editor() == capacity);
        QTRY_VERIFY(!EditorNote::current()->isVisible());
        QVERIFY(pack->arrowButton()->accessibleName().startsWith(folded));
        QVERIFY(pack->arrowButton()->accessibleName().contains("not sent"));
        QVERIFY(!pack->arrowButton()->accessibleDescription().isEmpty());
        QCOMPARE(m_rig.received("CF2,01F5").size(), writes);

        QTest::keyClick(pack->arrowButton(), Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(pack->isIdle() && !pack->isFolded(), testkit::kRigWaitMs);
        QVERIFY(!pack->unsentMark()->isVisible());
        QTRY_VERIFY(EditorNote::current() && EditorNote::current()->isVisible());
        QVERIFY2(tabTo(capacity, false), end.how);
        if (end.sent) {
            QTest::keyClick(capacity, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(capacity, end.typed);
        }
        QTest::keyClick(capacity, end.sent ? Qt::Key_Tab : Qt::Key_Escape);
        if (end.sent)
            QTRY_COMPARE_WITH_TIMEOUT(m_rig.received("CF2,01F5").size(), writes + 1, ConfigUnitRig::kLinkTimeoutMs);
        fault = foldByKeys();
        QVERIFY2(fault.isEmpty(), qPrintable(QString(end.how) + ": " + fault));
        QVERIFY2(!pack->unsentMark()->isVisible(), end.how);
        QCOMPARE(pack->arrowButton()->accessibleName(), folded);
        QVERIFY(pack->arrowButton()->accessibleDescription().isEmpty());
        QTest::keyClick(pack->arrowButton(), Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(pack->isIdle() && !pack->isFolded(), testkit::kRigWaitMs);
        QVERIFY(tabTo(capacity, false));
    }
    QCOMPARE(capacity->text(), QString("123.4"));
}

// A value typed by keys that the unit refuses: the field shows the unit's
// value again and its note waits while the group is folded over it. The
// folded group says so on its title strip and in its arrow's name and
// description, until the note ends (the user types in the field).
void TestKeyboardWalk::aFoldedGroupSaysTheBmsKeptItsValue()
{
    QLineEdit* capacity = nullptr;
    openCapacityAtLevel2(&capacity);
    if (QTest::currentTestFailed())
        return;
    WidgetFold* pack = WidgetFold::around(capacity).value(0);
    QVERIFY(pack);
    const QString folded = QStringLiteral("Unfold ") + pack->content()->title();
    const QString kept = capacity->text();
    // Space on the group's arrow, reached from the field by Shift+Tab.
    auto foldByKeys = [&](bool fold) {
        for (int press = 0; press < 40 && QApplication::focusWidget() != pack->arrowButton(); ++press)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        if (QApplication::focusWidget() != pack->arrowButton())
            return false;
        QTest::keyClick(pack->arrowButton(), Qt::Key_Space);
        return QTest::qWaitFor([&] { return pack->isIdle() && pack->isFolded() == fold; }, testkit::kRigWaitMs);
    };
    auto noteWaits = [&] {
        EditorNote* note = EditorNote::current();
        return note && note->editor() == capacity && !note->isVisible();
    };

    m_rig.sim.setParamWritesRefused({0x01F5});
    const int refused = m_rig.sim.refusedParamWrites();
    capacity->setFocus(Qt::TabFocusReason);
    QTest::keyClick(capacity, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(capacity, "123.4");
    // Leaving the field sends the value; the group folds whether the
    // unit's answer comes before or after.
    QVERIFY(foldByKeys(true));
    QTRY_COMPARE_WITH_TIMEOUT(m_rig.sim.refusedParamWrites(), refused + 1, ConfigUnitRig::kLinkTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(noteWaits(), ConfigUnitRig::kLinkTimeoutMs);
    QCOMPARE(capacity->text(), kept);
    QVERIFY(pack->unsentMark()->isVisible());
    QCOMPARE(pack->unsentMark()->text(), QString("The BMS kept its value"));
    QCOMPARE(pack->arrowButton()->accessibleName(), folded + ": The BMS kept its value");
    QVERIFY2(pack->arrowButton()->accessibleDescription().contains("The BMS kept " + kept),
             qPrintable(pack->arrowButton()->accessibleDescription()));

    // Unfolded the note shows and the strip says nothing; folded again
    // over the note that still waits, the strip says it again.
    QTest::keyClick(pack->arrowButton(), Qt::Key_Space);
    QTRY_VERIFY_WITH_TIMEOUT(pack->isIdle() && !pack->isFolded(), testkit::kRigWaitMs);
    QTRY_VERIFY(EditorNote::current() && EditorNote::current()->isVisible());
    QVERIFY(!pack->unsentMark()->isVisible());
    QTest::keyClick(pack->arrowButton(), Qt::Key_Space);
    QTRY_VERIFY_WITH_TIMEOUT(pack->isIdle() && pack->isFolded(), testkit::kRigWaitMs);
    QTRY_VERIFY(noteWaits());
    QVERIFY(pack->unsentMark()->isVisible());

    // Typing in the field ends the note; taken back by Escape, the group
    // folded says nothing.
    QTest::keyClick(pack->arrowButton(), Qt::Key_Space);
    QTRY_VERIFY_WITH_TIMEOUT(pack->isIdle() && !pack->isFolded(), testkit::kRigWaitMs);
    for (int press = 0; press < 40 && QApplication::focusWidget() != capacity; ++press)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), capacity);
    QTest::keyClicks(capacity, "1");
    QVERIFY(!EditorNote::current());
    QTest::keyClick(capacity, Qt::Key_Escape);
    QCOMPARE(capacity->text(), kept);
    QVERIFY(foldByKeys(true));
    QVERIFY(!pack->unsentMark()->isVisible());
    QCOMPARE(pack->arrowButton()->accessibleName(), folded);
    QVERIFY(pack->arrowButton()->accessibleDescription().isEmpty());
    QCOMPARE(m_rig.sim.refusedParamWrites(), refused + 1);
}

QTEST_MAIN(TestKeyboardWalk)
#include "tst_keyboard_walk.moc"
