#pragma once

// The Update page in the main window linked to the emulated unit through the
// real serial transport, as a user meets it: the page opened from the side
// list, its tabs by their tab bar, its buttons pressed with the mouse, the
// CAN devices taken from "Discover devices" and picked by a click on their
// row. The page's boxes are answered by doubles that hold their caller like
// a real box: the file dialog returns nextFile, the configuration-mode
// question answers confirm, the Yes/No question answers yes, messages,
// notices and questions are recorded.
#include "ConfigUnitRig.h"
#include "RigWait.h"

#include "FirmwareImagesSim.h"
#include "HeldBox.h"
#include "UpdatePage.h"
#include "myTabWidget.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTreeWidget>

class UpdatePageBench
{
public:
    // A discovery alone takes some 14 s of the program's own waiting.
    static constexpr int kWaitMs = 60000;
    static constexpr int kControlUnitTab = 0;
    static constexpr int kCanDevicesTab = 1;

    ConfigUnitRig rig;
    UpdatePage* page = nullptr;
    QString nextFile;
    bool confirm = true;
    int confirmations = 0;
    QStringList messages;
    QStringList notices;
    bool yes = false;
    QStringList questions;
    QStringList startDirs;

    UpdatePageBench() = default;
    explicit UpdatePageBench(const EmulatedUnit::Options& options) : rig(options) {}
    ~UpdatePageBench() { rig.closeWindow(); }

    // The unit the emulator presents: its "VR1" reply (the variant's unless
    // a test changes it) and login level.
    QString kind = rig.sim.versionReply().section(QLatin1Char(','), 1, 1);
    QString serial = rig.sim.versionReply().section(QLatin1Char(','), 2, 2);
    QString version = rig.sim.versionReply().section(QLatin1Char(','), 3);
    int loginLevel = rig.unit.options().loginLevel;
    // The window polls the unit's status (its "Active polling" setting).
    bool activePolling = false;

    // The emulator runs and the window is linked to the unit; the
    // configuration is loaded when asked, else its question is answered No;
    // the user logs in when asked (the window learns the level with the
    // load). The Update page is shown.
    bool start(bool loadConfiguration = false, bool login = false)
    {
        if (!rig.startEmulator())
            return false;
        QSettings().setValue("ActivePolling", activePolling);
        present();
        return rig.openWindow() && settle(loadConfiguration) && (!login || logIn());
    }
    // "Login..." on the Configuration page with the unit's password; back
    // to the Update page.
    bool logIn()
    {
        QListWidget* list = rig.window->pageList();
        for (int i = 0; i < list->count() && !rig.page->isVisible(); ++i)
            list->setCurrentRow(i);
        rig.prompter.password = EmulatedUnit::password(2);
        if (!QTest::qWaitFor([this] { return rig.page->loginButton->isEnabled(); }, kWaitMs)) {
            qWarning("the login button stays off");
            return false;
        }
        QTest::mouseClick(rig.page->loginButton, Qt::LeftButton);
        // Logged in once the login's job has ended too: the device search
        // does not start while another job holds the runner.
        const bool in = QTest::qWaitFor(
            [this] {
                return page->loggedIn && page->controlsEnabled()
                       && !(rig.page->jobRunner() && rig.page->jobRunner()->isRunning());
            },
            kWaitMs);
        if (!in)
            qWarning() << "not logged in:" << page->loggedIn << page->controlsEnabled() << rig.prompter.prompts
                       << rig.prompter.messages << rig.sim.loginLevel();
        list->setCurrentRow(3);
        return in && page->isVisible();
    }
    // The unit's port goes away and comes back with the unit as now set.
    bool relink(bool loadConfiguration = false)
    {
        if (!rig.unplug())
            return false;
        present();
        return rig.sim.reappear() && settle(loadConfiguration);
    }

    CanBusSim& bus() { return rig.unit.bus().bus(); }

    // Linked: the load question answered, the page's boxes scripted and the
    // page shown.
    bool settle(bool loadConfiguration)
    {
        if (loadConfiguration) {
            if (!rig.loadConfiguration())
                return false;
        } else {
            if (!rig.waitLoadQuestion())
                return false;
            rig.answerLoadQuestion(QMessageBox::No);
        }
        page = rig.window->updatePage();
        page->chooseFile = [this](QWidget*, const QString& startDir) {
            testkit::holdLikeABox();
            startDirs << startDir;
            return nextFile;
        };
        page->showMessage = [this](QWidget*, const QString& text) {
            testkit::holdLikeABox();
            messages << text;
        };
        page->showNotice = [this](const QString&, const QString& text) {
            testkit::holdLikeABox();
            notices << text;
        };
        page->askQuestion = [this](const QString& text) {
            testkit::holdLikeABox();
            questions << text;
            return yes;
        };
        page->confirmConfigurationMode = [this] {
            testkit::holdLikeABox();
            ++confirmations;
            return confirm;
        };
        rig.window->pageList()->setCurrentRow(3);
        return testkit::waitFor({{"the Update page shown", [this] { return page->isVisible(); }},
                                 {"the window linked", [this] { return rig.linked(); }}},
                                kWaitMs, [this] { return testkit::lastReceived(rig.sim); });
    }
    void present()
    {
        rig.sim.setVersion(kind, serial, version);
        rig.sim.setLoginLevel(loginLevel);
    }

    void openTab(int tab)
    {
        QTabBar* bar = page->tabWidget->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(tab).center());
    }

    // "Discover devices" pressed on the CAN Devices tab (false when it
    // cannot be); the search runs when the question was answered Ok.
    bool clickDiscover()
    {
        openTab(kCanDevicesTab);
        if (!QTest::qWaitFor([this] { return page->discoverButton->isEnabled(); }, kWaitMs))
            return false;
        QTest::mouseClick(page->discoverButton, Qt::LeftButton);
        return true;
    }
    // The search pressed and ended with the tab usable again.
    bool discover()
    {
        return clickDiscover()
               && testkit::waitFor("the search's end", [this] { return discoveryEnded(); }, kWaitMs,
                                   [this] { return testkit::lastReceived(rig.sim); });
    }
    bool discoveryEnded() const
    {
        return page->discoverButton->isEnabled() && page->cursor().shape() != Qt::WaitCursor;
    }

    QTreeWidgetItem* row(quint32 serial) const
    {
        QTreeWidget* tree = page->deviceTree;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            if (tree->topLevelItem(i)->text(1) == QString::number(serial))
                return tree->topLevelItem(i);
        return nullptr;
    }
    // A click on the device's row; false when it is not listed.
    bool clickDevice(quint32 serial)
    {
        QTreeWidgetItem* item = row(serial);
        if (!item)
            return false;
        QTreeWidget* tree = page->deviceTree;
        tree->scrollToItem(item);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
        return true;
    }
    int busIndex(quint32 serial)
    {
        for (int i = 0; i < bus().deviceCount(); ++i)
            if (bus().device(i).serial == serial)
                return i;
        return -1;
    }

    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        QDir().mkpath(rig.dir.filePath("files"));
        QFile file(rig.dir.filePath("files/" + name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write a test file");
        return file.fileName();
    }
    // "Open firmware file" of the CAN Devices tab with this file chosen.
    bool openCanFile(const QString& path)
    {
        openTab(kCanDevicesTab);
        nextFile = path;
        if (!QTest::qWaitFor([this] { return page->openCanFirmwareButton->isEnabled(); }, kWaitMs))
            return false;
        QTest::mouseClick(page->openCanFirmwareButton, Qt::LeftButton);
        return true;
    }
    // "Open firmware file..." of the Control Unit tab with this file chosen.
    void openUnitFile(const QString& path)
    {
        openTab(kControlUnitTab);
        nextFile = path;
        QTest::mouseClick(page->openFirmwareButton, Qt::LeftButton);
    }

    // The sentences the unit received since the first `from` records that
    // start with prefix.
    QStringList receivedSince(int from, const QString& prefix) const
    {
        QStringList found;
        const QList<ControlUnitSim::Received> rec = rig.sim.received();
        for (int i = from; i < rec.size(); ++i)
            if (rec[i].good && rec[i].sentence.startsWith(prefix))
                found << rec[i].sentence;
        return found;
    }
    int mark() const { return rig.sim.received().size(); }
    // Everything sent before has reached the unit: a marker behind it
    // arrived (the link keeps the order).
    bool flushed()
    {
        const int from = mark();
        rig.window->protocolHandler()->sendVersionRequest();
        return QTest::qWaitFor([&] { return !receivedSince(from, "VR1,?").isEmpty(); }, kWaitMs);
    }
};
