#pragma once

// A control-unit update with a kept configuration as the user runs it, and
// what it must end with, whatever bootloader took the image.
#include "ConfigUnitRig.h"
#include "HeldBox.h"
#include "Param.h"
#include "UpdatePage.h"
#include "UpdatePageBench.h"
#include "UserEdits.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <algorithm>

namespace restore {
// The user's configuration, away from the factory values.
const QMap<quint16, quint32> kUsedValues = {
    {0x0C89, 0x20}, {0x1901, 650}, {0x0267, 18000}, {0x0804, 0x83}, {0x1100, 4321}, {0x2600, 0x3AC49BA6},
};
constexpr int kLongWaitMs = 60000;

// The emulator received this sentence after the first `from` records.
inline bool receivedSince(const ControlUnitSim& sim, int from, const QString& sentence)
{
    const QList<ControlUnitSim::Received> rec = sim.received();
    for (int i = from; i < rec.size(); ++i)
        if (rec[i].good && rec[i].sentence == sentence)
            return true;
    return false;
}

// The unit of the variant with the user's configuration, logged in at
// level 1 with its own statistics, in the main window: its configuration
// loaded from the load question, then a firmware file opened and started
// from the Update page's buttons (UpdatePageBench).
struct UpdateBench
{
    UpdatePageBench pageBench;
    ConfigUnitRig& rig = pageBench.rig;
    UpdatePage* update = nullptr;
    // Boxes the configuration page ran: any of them is a fault here.
    QStringList boxes;
    // The unit's values once loaded.
    QMap<quint16, quint32> before;

    explicit UpdateBench(const QString& variant) : pageBench(options(variant)) {}

    static EmulatedUnit::Options options(const QString& variant)
    {
        EmulatedUnit::Options o;
        o.variant = variant;
        o.serial = "0000CAFE";
        o.loginLevel = 1;
        return o;
    }

    // After rig.startEmulator(): the window linked to the unit holding
    // kUsedValues, its load question answered Yes, the Update page shown.
    bool openLoaded()
    {
        rig.prompter.password = "1111"; // the unit asks for the login after its restart
        for (auto it = kUsedValues.cbegin(); it != kUsedValues.cend(); ++it)
            rig.sim.changeParam(it.key(), it.value());
        pageBench.present();
        if (!testkit::holds("the window on the unit's port", rig.openWindow()))
            return false;
        rig.page->setModalBoxRunner([this](QMessageBox* box) {
            testkit::holdLikeABox();
            boxes << box->text() + " " + box->informativeText();
            box->setResult(QMessageBox::Cancel);
        });
        // (The load says itself why it failed.)
        if (!pageBench.settle(true))
            return false;
        if (!testkit::holds("no question after the load", rig.dialogs.questions.isEmpty(), [this] {
                return rig.dialogs.questions.first().text + "; " + testkit::lastReceived(rig.sim);
            }))
            return false;
        update = pageBench.page;
        before = rig.sim.params();
        return true;
    }

    // What the Update page said in messages and notices.
    QStringList said() const { return pageBench.messages + pageBench.notices; }

    // The file written as name, opened with "Open firmware file..." and
    // started with "Start update"; nothing said on the way.
    bool startUpdate(const QString& name, const QByteArray& file)
    {
        pageBench.nextFile = pageBench.writeFile(name, file);
        return testkit::press(update->openFirmwareButton) && said().isEmpty()
               && update->startUpdateButton->isEnabled() && testkit::press(update->startUpdateButton)
               && said().isEmpty();
    }
};

// After the image went in: the restarted unit is set to its factory values
// once, the kept copy (of the unit with this serial, in decimal) is written
// back, the password is asked once, and the unit ends up running its
// application with the window linked to it and the outcome on the page.
inline void checkRestoredAndRunning(ConfigUnitRig& rig, UpdatePage* update, const QString& serial,
                                    const QMap<quint16, quint32>& before, const QStringList& boxes)
{
    // What the page shows while the configuration goes back: the restore's
    // start with a busy bar, then its share written.
    bool formatting = false;
    // The window answers all along: its own timer runs between the values
    // written back (the write-back never holds the window's thread), so it
    // sees the share written grow step by step.
    QSet<int> sharesSeen;
    // The status line's texts from the write-back on, each as it came.
    QStringList texts;
    QTimer sampler;
    const auto sample = [&] {
        const QString text = update->statusText->text();
        const bool begun = !texts.isEmpty() || text == "Loading configuration to BMS...";
        if (begun && (texts.isEmpty() || texts.last() != text))
            texts << text;
        if (text == "Formatting EEPROM..." && update->progressBar->maximum() == 0)
            formatting = true;
        if (text == "Loading configuration to BMS..." && update->progressBar->maximum() == 100
            && update->progressBar->value() > 0 && update->progressBar->value() < 100)
            sharesSeen.insert(update->progressBar->value());
    };
    QObject::connect(&sampler, &QTimer::timeout, sample);
    sampler.start(5);
    QTRY_COMPARE_WITH_TIMEOUT(rig.sim.factoryResets(), 1, kLongWaitMs);
    const int mark = rig.sim.received().size();
    QTRY_VERIFY_WITH_TIMEOUT(receivedSince(rig.sim, mark, "RS1,"), kLongWaitMs);
    QCOMPARE(rig.sim.factoryResets(), 1);
    QVERIFY(QSettings().allKeys().filter(QRegularExpression("^SN " + serial + "/")).isEmpty());
    const QMap<quint16, quint32> after = rig.sim.params();
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        QVERIFY2(after.value(it.key()) == it.value(), qPrintable(QString::number(it.key(), 16)));
    QCOMPARE(boxes, QStringList{});
    QCOMPARE(rig.prompter.asked.filter("did not confirm"), QStringList{});
    // The unit asked for its login at both logins of the restore; the
    // password typed at the first one was used again.
    QCOMPARE(rig.prompter.prompts.filter("Enter login password").size(), 1);

    // The unit ends up running its application (its bootloader, entered by
    // the restore's reset, starts it again), the window linked to that
    // application and not to the bootloader it passed through, and the page
    // still says how the update ended.
    QTRY_VERIFY_WITH_TIMEOUT(rig.sim.mode() == ControlUnitSim::Mode::Firmware && rig.linked()
                                 && !rig.window->protocolHandler()->isBootMode()
                                 && update->startUpdateButton->isEnabled(),
                             kLongWaitMs);
    QVERIFY2(update->statusText->text() == "Loading configuration complete.",
             qPrintable(update->statusText->text() + " | boxes: " + boxes.join(" / ")
                        + " | asked: " + rig.prompter.asked.join(" / ")));
    QVERIFY(formatting);
    // The line goes once through its texts: the unit's restart, then its
    // read-back, never back to one it left.
    sample();
    QStringList once = texts;
    QVERIFY2(once.removeDuplicates() == 0 && texts.endsWith("Loading configuration complete."),
             qPrintable(texts.join(" | ")));
    QVERIFY2(sharesSeen.size() >= 10, qPrintable(QString::number(sharesSeen.size())));
    QVERIFY(update->statusText->isVisible());
    QCOMPARE(update->progressBar->value(), 100);
    QVERIFY(!update->updateRunning);
}

// The unit runs the firmware the image brought, and the page shows its version.
inline void checkRunsVersion(ConfigUnitRig& rig, UpdatePage* update, const QString& version)
{
    QVERIFY2(rig.sim.versionReply().endsWith("," + version), qPrintable(rig.sim.versionReply()));
    auto* shown = qobject_cast<QLabel*>(update->deviceInfoParams.at(0)->widget);
    QVERIFY(shown);
    QTRY_COMPARE_WITH_TIMEOUT(shown->text(), version, kLongWaitMs);
}
} // namespace restore
