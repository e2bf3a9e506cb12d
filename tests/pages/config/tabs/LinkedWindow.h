#pragma once

// The main window linked to the emulated unit as ./scripts/run --emulator
// runs it (ConfigUnitRig), met as a user meets it: the Configuration page
// chosen in the page list, the configuration loaded from the load question
// and the user logged in to level 2 from the Login button with the unit's
// passwords. For the tab tests that edit by keys and check what reaches the
// unit.
#include "ConfigUnitRig.h"
#include "ParamFinder.h"

#include "ConfigPage.h"
#include "ConfigParam.h"
#include "JobRunner.h"
#include "UserEdits.h"
#include "myTabWidget.h"

#include <QListWidget>
#include <QMessageBox>
#include <QRegularExpression>
#include <QStackedWidget>

// The question before every CAN job.
inline const QString kConfigModeText = "This action requires entering configuration mode.\nWhile in configuration "
                                       "mode, normal operation of\ncontrol unit will be stopped. Continue?";

struct LinkedWindow
{
    static constexpr int kWaitMs = 20000;

    ConfigUnitRig rig;
    ConfigPage* page = nullptr;
    // The page's boxes block like real ones; each is recorded and answered.
    QStringList boxes;
    QMessageBox::StandardButton answer = QMessageBox::Ok;

    LinkedWindow() = default;
    explicit LinkedWindow(const EmulatedUnit::Options& options) : rig(options) {}

    // Empty when the window is linked, loaded and at level 2; else the step
    // that failed.
    QString open()
    {
        if (!rig.startEmulator())
            return "emulator";
        // The unit as its variant presents itself.
        if (!rig.openWindow())
            return "port";
        page = rig.page;
        page->setModalBoxRunner([this](QMessageBox* box) {
            testkit::holdLikeABox();
            boxes << (box->informativeText().isEmpty() ? box->text() : box->informativeText());
            box->setResult(answer);
        });
        if (!testkit::clickRow(rig.window->pageList(), rig.window->pageStack()->indexOf(page)))
            return "page list";
        if (!rig.loadConfiguration())
            return "load";
        return atLevel(2) ? QString() : QStringLiteral("login");
    }

    // The emulator's port goes away and comes back with the unit holding
    // these values; the window loads and logs in again.
    bool relink(const QMap<quint16, quint32>& values)
    {
        if (!rig.unplug())
            return false;
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            rig.sim.setParam(it.key(), it.value());
        return rig.sim.reappear() && rig.loadConfiguration() && atLevel(2);
    }

    // The user at the level: logged out from the Logout button when above
    // it, then logged in from the Login button.
    bool atLevel(int level)
    {
        if (page->accessLevel > level) {
            testkit::press(page->logoutButton);
            if (!QTest::qWaitFor([this] { return page->accessLevel == 0; }, kWaitMs))
                return false;
        }
        const bool done = testkit::logIn(page, rig.prompter, level, &EmulatedUnit::password, kWaitMs);
        rig.prompter.asked.clear();
        rig.prompter.prompts.clear();
        return done;
    }

    // The tab of that title.
    QWidget* tab(const QString& title) const { return testkit::tabTitled(page->tabWidget, title); }
    // The parameter of that name whose editor lies on the tab (names repeat
    // across tabs).
    ConfigParam* param(const QString& tabTitle, const QString& name) const
    {
        QWidget* t = tab(tabTitle);
        return t ? testkit::findParam(page, name, t) : nullptr;
    }

    // The unit's answers to everything the page sent so far are in: a
    // request sent now is heard after them, and its answer comes last.
    bool settle()
    {
        // A job (a commit of the curve or the coefficients) ends first.
        JobRunner* jobs = rig.window->configPage()->jobRunner();
        if (jobs && !QTest::qWaitFor([jobs] { return !jobs->isRunning(); }, kWaitMs))
            return false;
        const int before = rig.received("CF2,000F,?").size();
        rig.window->protocolHandler()->sendParamRequest(0x000F);
        return QTest::qWaitFor([&] { return rig.received("CF2,000F,?").size() > before; }, kWaitMs);
    }

    // The values the unit was sent for the id since the record was last
    // cleared ("CF2,IIII,V" writes; reads left out).
    QStringList writes(int id) const
    {
        return rig.received(QString::asprintf("CF2,%04X,", unsigned(id)))
            .filter(QRegularExpression(",[0-9A-F]+$"))
            .replaceInStrings(QRegularExpression("^CF2,[0-9A-F]+,"), QString());
    }
};
