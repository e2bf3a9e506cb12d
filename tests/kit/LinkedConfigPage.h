#pragma once

// The configuration page alone, without the main window, on the
// control-unit emulator's link through the real serial transport: every
// received line handed to the page through a sentence pump, the page joined
// to it and to the transport by the window's joins, a focus change
// committing its edits (the pump's draining and the focus relay, which the
// window makes through its own slots, joined as ConfigPageLink.h says) and
// the unit's level asked at the link. The unit
// presents itself logged in at the level the test gives, and the page learns
// it from the unit's reply. For tests of the page's own traffic with the
// unit; a test of what the user meets in the window (the load question, the
// Login button) starts from ConfigUnitRig.
#include "ConfigPage.h"
#include "ConfigPageLink.h"
#include "ConfigParam.h"
#include "FeatureSupportTable.h"
#include "ScriptedPrompter.h"
#include "SentenceMaps.h"
#include "SentencePump.h"
#include "SimLink.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace testkit {

struct LinkedConfigPage
{
    static constexpr int kWaitMs = 20000;

    SimLink link;
    CSntcMap map;
    ScriptedPrompter prompter;
    SentencePump pump;
    std::unique_ptr<ConfigPage> page;
    QStringList heard; // every line the pump handed on

    LinkedConfigPage() = default;
    LinkedConfigPage(const LinkedConfigPage&) = delete;
    LinkedConfigPage& operator=(const LinkedConfigPage&) = delete;
    ~LinkedConfigPage() { closePage(); }

    void closePage() { page.reset(); }

    // The emulator linked, the unit logged in at the level, and the page
    // built on the link with the features of the table given, at the level
    // the unit reports.
    bool start(FeatureSupportTable* features, int level = 2)
    {
        link.sim.setLoginLevel(level);
        if (!link.start() || !link.waitLinked())
            return false;
        page.reset(new ConfigPage(&map, link.comm, nullptr, features));
        page->setProtocolHandler(&link.handler);
        page->setPrompter(&prompter);
        // The window's pump, without the pages and services the window adds.
        pump.handler = &link.handler;
        pump.rootMap = [this](const QString& line) {
            heard << line;
            map.dispatch(line);
        };
        joinSentencePump(&pump, link.comm);
        joinConfigPageToLink(page.get(), &pump);
        joinConfigPageToTransport(page.get(), link.comm);
        // The window asks a new link's level; the page takes the reply.
        const int from = heard.size();
        link.handler.sendPasswordQuery(20);
        if (!hearLevel(from) || page->accessLevel != level) {
            qWarning("LinkedConfigPage: the page is at level %d, the unit at %d", int(page->accessLevel), level);
            return false;
        }
        return true;
    }

    // The window reports the link, the page asks to load, the user answers
    // Yes, the reading completes and the page has the unit's level again. A
    // page without the tabs' parameters (buildParameterTabs false) reads
    // nothing and is quick.
    bool load()
    {
        const int from = heard.size();
        page->setConnected(true);
        if (!QTest::qWaitFor([this] { return page->loadQuestion() && page->loadQuestion()->isVisible(); },
                             kWaitMs)) {
            qWarning("LinkedConfigPage: no load question");
            return false;
        }
        QTest::mouseClick(page->loadQuestion()->button(QMessageBox::Yes), Qt::LeftButton);
        if (!QTest::qWaitFor([this] { return page->configurationLoaded && !page->parametersLoading; }, kWaitMs)) {
            qWarning("LinkedConfigPage: the configuration was not loaded");
            return false;
        }
        return hearLevel(from);
    }

    // The page took a level reply ("PW1") after the first `from` lines.
    bool hearLevel(int from)
    {
        return QTest::qWaitFor([&] {
            for (int i = from; i < heard.size(); ++i)
                if (heard.at(i).startsWith(QLatin1String("PW1")))
                    return true;
            return false;
        }, kWaitMs);
    }

    // Asks the unit for each id and waits until the page holds the value
    // the unit holds.
    bool read(const QList<int>& ids)
    {
        for (int id : ids)
            link.handler.sendParamRequest(quint16(id));
        return QTest::qWaitFor([&] {
            for (int id : ids) {
                const ConfigParamSlot* slot = page->paramSlot(id);
                if (!slot || !slot->valid || slot->value != link.sim.param(quint16(id)))
                    return false;
            }
            return true;
        }, kWaitMs);
    }
};

} // namespace testkit
