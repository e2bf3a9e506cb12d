#pragma once

// Two emulated units behind one cable whose far end moves (PortRelay), the
// cable in the first unit, and the main window built on the cable's port
// with its boxes and the configuration page's prompts scripted. For tests of
// what follows the unit behind the port; the test chooses the port.
#include "BmsGui.h"
#include "ConfigPage.h"
#include "EmulatedUnit.h"
#include "ParamReplyWait.h"
#include "PortRelay.h"
#include "RigWait.h"
#include "ScriptedDialogs.h"
#include "ScriptedPrompter.h"
#include "UserEdits.h"
#include "WindowLink.h"

#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace windowlink {

// One of the two units, known by its serial (and its kind, when not the
// emulator's own).
inline EmulatedUnit::Options unitOptions(const QString& serial, const QString& kind = QString())
{
    EmulatedUnit::Options o;
    o.serial = serial;
    o.kind = kind;
    return o;
}

// False when a unit or the cable did not start.
inline bool buildOnTwoUnits(const QString& dir, EmulatedUnit& first, EmulatedUnit& second, PortRelay& cable,
                            std::unique_ptr<BMS_GUI>& window, ScriptedDialogs& dialogs,
                            testkit::ScriptedPrompter& prompter)
{
    // Both units and the cable run in this process: on a busy machine an
    // answer may come later than a real unit's ever does.
    ParamReplyWait::setReplyTimeoutMs(1000);
    const QDir d(dir);
    if (!first.start(d.filePath(QStringLiteral("unitA"))) || !second.start(d.filePath(QStringLiteral("unitB")))
        || !cable.start({first.cu().portPath(), second.cu().portPath()}, d.filePath(QStringLiteral("ttyUSB0"))))
        return false;
    cable.plugInto(0);
    listPorts({cable.portPath()});
    window.reset(new BMS_GUI);
    window->setDialogs(&dialogs);
    window->configPage()->setPrompter(&prompter);
    return true;
}

// The load question answered by its button as it shows; Yes waits until
// the reading has ended.
inline bool answerLoadQuestion(ConfigPage* page, QMessageBox::StandardButton answer, int timeoutMs)
{
    if (!testkit::waitFor({{"the load question", [page] { return page->loadQuestion() != nullptr; }},
                           {"the load question shown", [page] { return page->loadQuestion()->isVisible(); }}},
                          timeoutMs))
        return false;
    QTest::mouseClick(page->loadQuestion()->button(answer), Qt::LeftButton);
    if (answer != QMessageBox::Yes)
        return !page->loadQuestion()->isVisible();
    return testkit::waitFor({{"the configuration loaded", [page] { return page->configurationLoaded; }},
                             {"the reading ended", [page] { return !page->parametersLoading; }}},
                            timeoutMs);
}

// The unit behind the port read (Yes to the load question) and logged in
// at level 2 from the buttons.
inline bool loadedAtLevelTwo(ConfigPage* page, testkit::ScriptedPrompter& prompter, int timeoutMs)
{
    if (!page->configurationLoaded && !answerLoadQuestion(page, QMessageBox::Yes, timeoutMs))
        return false;
    return page->accessLevel == 2 || testkit::logIn(page, prompter, 2, &EmulatedUnit::password, timeoutMs);
}

} // namespace windowlink
