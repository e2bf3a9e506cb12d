// Received sentences, link state and the control unit's generation.
#include "ConfigPage.h"
#include "GeneralTab.h"
#include "SocCustomProfile.h"
#include "TempBreakOutBoardSupport.h"
#include "TemperatureCalibrationWindow.h"

#include "ConfigParam.h"
#include "ConfigParamLoader.h"
#include "EditorNote.h"
#include "MainWindowServices.h"
#include "Y5ProtocolHandler.h"
#include "UnitLines.h"

#include <QMouseEvent>

void ConfigPage::receiveSentence(const QString& line)
{
    if (line.startsWith(QLatin1String("CF2"))) {
        parseParamReply(line);
    } else if (line.startsWith(QLatin1String("CF3"))) {
        // nothing
    } else if (unitlines::kindOf(line) == LineKind::Level || line.startsWith(QLatin1String("PW2"))) {
        updateAccessLevelUi(line);
        storePasswordReply(line);
    } else if (unitlines::chargingStateOf(line) > 0) {
        updateChargingState(line);
    } else if (unitlines::isCanFrame(line)) {
        passToTempBoardWindow(line);
    }
    // "RS2" and the rest: nothing here (the root map still sees them).
    followUnitLevels();
}

void ConfigPage::unitRestarted()
{
    // The firmware started again: after a reset, or a power blip nobody
    // asked for. Either way the unit is logged out; its level is asked at
    // its next version reply (the link asks who answers after the banner).
    // The one to the keep-alive may have come from the bootloader, which
    // does not answer the level query.
    Y5ProtocolHandler* handler = protocolHandler();
    if (handler && m_linkReported && !handler->isBootMode() && !handler->restoring && !handler->isFirmwareUpdating()
        && !handler->isResetPending())
        unitWasReset();
}

void ConfigPage::updateChargingState(const QString& line)
{
    const QStringList fields = line.split(QLatin1Char(','));
    if (fields.size() < 2)
        return;
    const int state = unitlines::chargingStateOf(line);
    if (state < 1 || state > 3)
        return;
    const int bit = state - 1;
    if (fields.at(1) == QLatin1String("01"))
        chargingState |= uint8_t(1u << bit);
    else
        chargingState &= uint8_t(~(1u << bit));
}

void ConfigPage::slotReceivedVersionString(QString line)
{
    if (!unitlines::isWellFormedVersionReply(line) || hardwareKindKnown)
        return;
    const QStringList fields = line.split(QLatin1Char(','));
    if (fields.size() < 4)
        return;
    const QString kind = fields.at(1);
    if (kind == QLatin1String("BMS1") || fields.at(3).startsWith(QLatin1String("2.0")))
        hardwareKind = 1;
    else if (kind == QLatin1String("BMS2") || kind == QLatin1String("BMS3"))
        hardwareKind = 2;
    else
        return;
    hardwareKindKnown = true;
}

void ConfigPage::setConnected(bool linked)
{
    dropEndedEdits(!linked);
    m_linkReported = linked;
    Y5ProtocolHandler* handler = protocolHandler();
    const bool bootMode = handler && handler->isBootMode();
    if (linked && !bootMode && !parametersLoading) {
        // A new link: the page counts as connected once a load completes.
        askLoadConfiguration(true);
        return;
    }
    // Link lost, boot mode, or a load running: nothing shown is current.
    if (bootMode)
        closeLoadQuestion(); // a bootloader has nothing to read
    if (!linked) {
        closeLoadQuestion();
        m_levelReply.clear(); // the next unit says its own level
        forgetSessionSecrets();
        if (general)
            general->closeCompensationWindows();
        for (SocCustomProfile* profile : findChildren<SocCustomProfile*>())
            profile->closeEditors();
        if (m_temperatureCalibration)
            m_temperatureCalibration->closeWithSession();
        // The boards it lists are on the last unit's bus.
        if (tempBoardWindow)
            tempBoardWindow->closeWithSession();
        // The cells' voltage base is the unit's own: the next one's comes
        // with its configuration.
        if (m_ltoSupport) {
            m_ltoSupport = false;
            applyCellVoltageRanges(QString(), false);
        }
        // So is its distance unit: none is known until the next one is read.
        g_distanceUnit.clear();
        emit sigDistanceUnitChanged();
        // A reading without its unit would only end in failure questions, or
        // mark the page loaded with nothing read.
        if (paramLoader && parametersLoading) {
            m_loadStopped = true;
            paramLoader->stop();
        }
        clearCanDevicesSection();
    }
    for (ConfigParamSlot* slot : qAsConst(m_slots)) {
        slot->valid = false;
        slot->pending = false;
    }
    m_replies.forgetWrites();
    // A note on what the unit did with a value speaks of values gone now.
    EditorNote::hideNote();
    for (ConfigParam* p : qAsConst(m_params)) {
        p->editState = NoValue;
        refreshParamWidget(p, linked && !bootMode);
    }
    // Connected means a completed load: not the bootloader, whose link would
    // otherwise open every button by the level of the last login, nor a
    // load still running.
    connected = false;
    if (m_window)
        m_window->setAccessLevel(0);
    updateButtonsEnabled();
    hardwareKind = 0;
    hardwareKindKnown = false;
    configurationLoaded = false;
    resetScibTab();
}

void ConfigPage::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    BasePage::mousePressEvent(event);
}
