// Loading the configuration: the load question, adapting the page to the
// unit's firmware, queueing the parameters and the end of a completed read.
#include "ConfigPage.h"

#include "ConfigParam.h"
#include "ConfigParamLoader.h"
#include "ConfigPrompter.h"
#include "FeatureSupportTable.h"
#include "Y5ProtocolHandler.h"
#include "myTabWidget.h"

#include "Communicator.h"

#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QSet>
#include <QCoreApplication>
#include <QProgressDialog>
#include <QTimer>

namespace {

constexpr int kFeatureCount = 170; // feature ids the bitmap can report

const int kOutputPinIds[] = {0x0807, 0x0809, 0x080A, 0x080B, 0x080C, 0x080E};

int findPrefix(QComboBox* box, const QString& prefix)
{
    return box->findText(prefix, Qt::MatchStartsWith); // case-insensitive
}

void removePrefix(QComboBox* box, const QString& prefix)
{
    const int i = findPrefix(box, prefix);
    if (i >= 0)
        box->removeItem(i);
}

void ensureBeforeLast(QComboBox* box, const QString& prefix, const QString& text, int value)
{
    if (findPrefix(box, prefix) < 0)
        box->insertItem(qMax(0, box->count() - 1), text, value);
}

void ensureAtEnd(QComboBox* box, const QString& prefix, const QString& text, int value)
{
    if (findPrefix(box, prefix) < 0)
        box->addItem(text, value);
}

} // namespace

void ConfigPage::slotCurrentPageChanged(int index)
{
    // Only once the window has reported the link: the transport may be
    // linked before its earlier reports of no link have reached the page.
    if (index == 2)
        askLoadConfiguration(m_linkReported);
}

void ConfigPage::askLoadConfiguration(bool linked)
{
    // A status report the transport does not back (its link already gone)
    // offers nothing to load.
    const bool transportLinked = communicator() && communicator()->linked;
    if (!linked || !transportLinked || configurationLoaded || parametersLoading || m_fileLoad.isRunning())
        return;
    // A unit in its bootloader holds no configuration to read.
    if (isUnitInBootMode())
        return;
    quint32 serial = 0;
    Y5ProtocolHandler* handler = protocolHandler();
    if (m_reloadAfterRestore >= 0 && handler && handler->identifiedSerial(&serial)
        && qint64(serial) == m_reloadAfterRestore) {
        // Its configuration was just written back after its update: read
        // without a question, so that the next update needs no detour.
        m_reloadAfterRestore = -1;
        m_reloadRunning = qint64(serial);
        loadConfiguration(true);
        if (!parametersLoading)
            m_reloadRunning = -1;
        return;
    }
    // Another box still open (the Bluetooth page's dongle warning as the
    // cable link comes back): the question follows it, not on top of it.
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal != m_askLoadBox) {
        if (!m_askLoadWaiting) {
            m_askLoadWaiting = true;
            QTimer::singleShot(250, this, [this] {
                m_askLoadWaiting = false;
                askLoadConfiguration(m_linkReported);
            });
        }
        return;
    }
    if (!m_askLoadBox) {
        // Opened, not run: sentences and link reports keep flowing while the
        // user thinks, and a second report finds the question already open.
        m_askLoadBox = new QMessageBox(QMessageBox::NoIcon, QString(), QString(),
                                       QMessageBox::Yes | QMessageBox::No, this);
        m_askLoadBox->setWindowModality(Qt::WindowModal);
        connect(m_askLoadBox, &QMessageBox::finished, this, [this](int answer) {
            // The link may have gone while the question was open.
            if (answer == QMessageBox::Yes && communicator() && communicator()->linked && !parametersLoading
                && !configurationLoaded && !isUnitInBootMode())
                loadConfiguration(true);
        });
    }
    if (m_askLoadBox->isVisible())
        return;
    m_askLoadBox->setText(
        tr("Configuration was not loaded yet.\n\nDo you want to load configuration parameters now?"));
    m_askLoadBox->open();
}

quint64 ConfigPage::linkSession() const
{
    const Y5ProtocolHandler* handler = protocolHandler();
    return handler ? handler->linkSession() : 0;
}

bool ConfigPage::isUnitInBootMode() const
{
    Y5ProtocolHandler* handler = protocolHandler();
    return handler && handler->isBootMode();
}

void ConfigPage::closeLoadQuestion()
{
    if (m_askLoadBox && m_askLoadBox->isVisible())
        m_askLoadBox->done(QMessageBox::No);
}

void ConfigPage::loadConfiguration(bool useDeviceVersion)
{
    Y5ProtocolHandler* handler = protocolHandler();
    // Nothing to read from a bootloader: a load would end at once and count
    // as loaded with no value read.
    if (!handler || parametersLoading || handler->isBootMode())
        return;
    if (!handler->isConnected()) {
        hardwareKind = 0;
        hardwareKindKnown = false;
    }
    const QString version = handler->deviceVersion();
    handler->sendPasswordQuery(20);
    updateLtoSupport();
    applyCellVoltageRanges(version, useDeviceVersion);

    // SCiB units have the module tab in place of the CAN devices tab.
    const bool scib = version.contains(QLatin1String("SCiB"));
    QWidget* drop = scib ? canDevicesTab : scibTab;
    QWidget* keep = scib ? scibTab : canDevicesTab;
    if (drop && tabWidget->indexOf(drop) >= 0)
        tabWidget->removeTabAt(tabWidget->indexOf(drop));
    if (keep && tabWidget->indexOf(keep) < 0)
        tabWidget->restoreTab(keep);
    setWidgetGroupVisible(10, !scib);

    if (startParamLoader())
        QCoreApplication::processEvents();
}

bool ConfigPage::isIdSupported(int id, const QString& version) const
{
    const ConfigParamSlot* slot = m_slots.value(id);
    if (!slot)
        return false;
    for (const ConfigParam* p : slot->params)
        if (featureSupported(p->featureId, version))
            return true;
    return false;
}

namespace {

bool isOutputPinId(int id)
{
    return std::find(std::begin(kOutputPinIds), std::end(kOutputPinIds), id) != std::end(kOutputPinIds);
}

// The pin function lists offer the outputs this firmware drives.
void offerOutputPinFunctions(QComboBox* combo, const QString& version, bool dcdcOutput, bool prechargeOutput)
{
    if (dcdcOutput)
        ensureBeforeLast(combo, QStringLiteral("PF24"), QStringLiteral("PF24 DC/DC Control Output"), 24);
    else
        removePrefix(combo, QStringLiteral("PF24"));
    if (prechargeOutput)
        ensureBeforeLast(combo, QStringLiteral("PF26"), QStringLiteral("PF26 Contactor Pre-charge Output"), 26);
    else
        removePrefix(combo, QStringLiteral("PF26"));
    if (version.contains(QLatin1String("SCiB")))
        ensureBeforeLast(combo, QStringLiteral("PF27"), QStringLiteral("PF27 Toshiba SCiB Module ICGT Control Output"),
                         27);
    else
        removePrefix(combo, QStringLiteral("PF27"));
}

bool hasChargerTag(const QString& version)
{
    for (const char* tag : {"J1939", "Elcon", "Eltek", "Zivan", "Powerfinn", "TSM"})
        if (version.contains(QLatin1String(tag)))
            return true;
    return false;
}

struct ChargerItem
{
    const char* prefix;
    const char* text;
    int value;
};

// The Margen edition drives every charger after the first two.
const ChargerItem kMargenChargers[] = {
    {"Eltek Valere", "Eltek Valere EV Charger", 3},
    {"Eltek SmartPack", "Eltek SmartPack Charger", 8},
    {"Eltek Flatpack2", "Eltek Flatpack2 Recitifier", 9},
    {"Analog", "Analog Signal controlled charger", 4},
    {"ZVU", "ZVU", 5},
    {"Margen", "Margen Inverter", 6},
    {"EDN", "EDN charger", 7},
    {"Sunny", "Sunny Island Inverter", 11},
    {"Zivan Q9", "Zivan Q9 charger", 12},
    {"Zivan RE", "Zivan RE charger", 10},
    {"Powerfinn", "Powerfinn Charger", 13},
    {"G-POWER", "G-POWER EV33 Charger", 14},
};

// Other editions drive each of these when their version names it.
const ChargerItem kTaggedChargers[] = {
    {"Analog", "Analog Signal controlled charger", 4},
    {"ZVU", "ZVU", 5},
    {"Margen", "Margen Inverter", 6},
    {"EDN", "EDN Charger", 7},
    {"Sunny", "Sunny Island Inverter", 11},
    {"Powerfinn", "Powerfinn Charger", 13},
    {"G-POWER", "G-POWER EV33 Charger", 14},
};

// A charger family of which the firmware drives one member at most: the one
// whose tag its version names, else the first (tagless) member; none when
// the version does not name the family. Unused member rows stay null.
struct ChargerFamily
{
    const char* tag;
    struct Member
    {
        const char* tag; // null: the default
        ChargerItem item;
    } members[3];
};

const ChargerFamily kEltekChargers = {"Eltek",
                                      {{nullptr, {"Eltek Valere", "Eltek Valere EV Charger", 3}},
                                       {"SmartPack", {"Eltek SmartPack", "Eltek SmartPack Charger", 8}},
                                       {"Flatpack2", {"Eltek Flatpack2", "Eltek Flatpack2 Recifier", 9}}}};
const ChargerFamily kZivanChargers = {"Zivan",
                                      {{nullptr, {"Zivan RE", "Zivan RE Charger", 10}},
                                       {"Q9", {"Zivan Q9", "Zivan Q9 Charger", 12}}}};

void offerFamilyMember(QComboBox* combo, const QString& version, const ChargerFamily& family)
{
    const ChargerFamily::Member* chosen = nullptr;
    if (version.contains(QLatin1String(family.tag))) {
        chosen = &family.members[0];
        for (const ChargerFamily::Member& m : family.members)
            if (m.tag && version.contains(QLatin1String(m.tag))) {
                chosen = &m;
                break;
            }
    }
    for (const ChargerFamily::Member& m : family.members)
        if (m.item.prefix && &m != chosen)
            removePrefix(combo, m.item.prefix);
    if (chosen)
        ensureAtEnd(combo, chosen->item.prefix, chosen->item.text, chosen->item.value);
}

// The charger type list offers what this edition of the firmware drives.
void offerChargerTypes(QComboBox* combo, const QString& version)
{
    ensureAtEnd(combo, "Non", "Non-CAN charger", 0);
    if (version.contains(QLatin1String("Margen"))) {
        if (findPrefix(combo, "Elcon") < 0)
            ensureAtEnd(combo, "J1939", "J1939 charger with CAN", 1);
        for (const ChargerItem& c : kMargenChargers)
            ensureAtEnd(combo, c.prefix, c.text, c.value);
        return;
    }
    if (findPrefix(combo, "Elcon charger with") < 0)
        ensureAtEnd(combo, "J1939 charger with", "J1939 charger with CAN", 1);
    offerFamilyMember(combo, version, kEltekChargers);
    for (const ChargerItem& c : kTaggedChargers) {
        if (version.contains(QLatin1String(c.prefix)))
            ensureAtEnd(combo, c.prefix, c.text, c.value);
        else
            removePrefix(combo, c.prefix);
    }
    offerFamilyMember(combo, version, kZivanChargers);
}

} // namespace

int ConfigPage::countUnsupportedWidgets(ConfigParam* param, const QString& version)
{
    if (!param || !param->slot || param->slot->params.isEmpty())
        return 0;
    const QList<ConfigParam*>& params = param->slot->params;
    int n = 0;
    for (const ConfigParam* p : params)
        if (!featureSupported(p->featureId, version))
            ++n;
    ConfigParam* first = params.first();
    const int id = first->slot->id;
    auto* combo = qobject_cast<QComboBox*>(first->widget);

    if (combo && isOutputPinId(id)) {
        ++m_programmaticChange;
        offerOutputPinFunctions(combo, version, featureSupported(53, version), featureSupported(44, version));
        --m_programmaticChange;
    }
    if (featureSupported(18, version)) {
        setWidgetGroupVisible(8, hasChargerTag(version));
        setWidgetGroupVisible(0, version.contains(QLatin1String("Eltek")));
        return n;
    }
    if (id == 0x1800 && combo) {
        ++m_programmaticChange;
        offerChargerTypes(combo, version);
        --m_programmaticChange;
    }
    return n;
}

// The parameters to read: with the unit's feature bitmap, those of the
// reported features in feature order; without, every id that has an editor
// the firmware supports by its version. The list trimming runs either way.
QList<ConfigParam*> ConfigPage::paramsToLoad(const QString& version)
{
    QList<ConfigParam*> queued;
    QSet<int> ids;
    // The page's feature table reads the handler's bitmap under its mutex.
    QList<int> reported;
    for (int feature = 0; feature < kFeatureCount; ++feature)
        if (isFeatureReportedByDevice(feature))
            reported << feature;
    const bool bitmap = !reported.isEmpty();
    if (bitmap) {
        for (int feature : qAsConst(reported)) {
            for (ConfigParam* p : qAsConst(m_params))
                if (p->featureId == feature && p->slot && !ids.contains(p->slot->id)) {
                    ids.insert(p->slot->id);
                    queued << p;
                }
        }
    }
    for (ConfigParam* p : qAsConst(m_params)) {
        if (!p->slot)
            continue;
        const int unsupported = countUnsupportedWidgets(p, version);
        if (!bitmap && unsupported != p->slot->params.size() && !ids.contains(p->slot->id)) {
            ids.insert(p->slot->id);
            queued << p;
        }
    }
    return queued;
}

void ConfigPage::finishLoading()
{
    if (cacheRestorePending) {
        // After a firmware update the rules may correct what the unit's
        // defaults and the restored values left inconsistent.
        for (int i = 0; i < m_params.size(); ++i)
            if (m_params.at(i)->paramId() != 0x0C02)
                processInterdependentParams(i);
        for (ConfigParam* p : qAsConst(m_params))
            if (p->editState == SubmitRequested)
                submitParam(p);
        cacheRestorePending = false;
    }
    if (m_progress)
        m_progress->close();
    Y5ProtocolHandler* handler = protocolHandler();
    if (handler)
        handler->sendPasswordQuery(20);
    connected = true;
    updateButtonsEnabled();
    configurationLoaded = true;
    emit sigConfigurationLoaded();
    slotDeleteProgressBarObjects();
    if (handler)
        handler->sendVersionRequest();
}
