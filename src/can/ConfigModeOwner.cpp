/*
 * Keeps the one process-wide holder of the configuration mode in a file-scope variable, beside a
 * map of watched jobs whose probes count as holders while they say they run. holder() prefers the
 * holder that was set, then asks the probes. take() refuses while anyone else holds the mode, and
 * release() clears only the caller's own hold. The rest turns holders into the texts the user
 * sees.
 */
#include "ConfigModeOwner.h"

#include <QMap>

namespace {

ConfigModeOwner::Holder g_holder = ConfigModeOwner::Nobody;

struct Watched
{
    ConfigModeOwner::Holder who;
    std::function<bool()> running;
};

QMap<const void*, Watched>& watched()
{
    static QMap<const void*, Watched> probes;
    return probes;
}

} // namespace

ConfigModeOwner::Holder ConfigModeOwner::holder()
{
    if (g_holder != Nobody)
        return g_holder;
    // With no holder set, the first probe in the map's key order that says it runs decides; an
    // empty probe never counts.
    for (const Watched& w : qAsConst(watched()))
        if (w.running && w.running())
            return w.who;
    return Nobody;
}

ConfigModeOwner::Holder ConfigModeOwner::heldAgainst(Holder who)
{
    const Holder h = holder();
    return h == who ? Nobody : h;
}

bool ConfigModeOwner::take(Holder who)
{
    // A watched job counts against who here too, so a take can fail while g_holder is Nobody.
    if (who == Nobody || heldAgainst(who) != Nobody)
        return false;
    g_holder = who;
    return true;
}

void ConfigModeOwner::release(Holder who)
{
    // A hold that comes only from a probe is never cleared here; it ends when the probe stops
    // saying it runs.
    if (g_holder == who)
        g_holder = Nobody;
}

void ConfigModeOwner::watch(const void* key, Holder who, std::function<bool()> running)
{
    watched().insert(key, Watched{who, std::move(running)});
}

void ConfigModeOwner::unwatch(const void* key)
{
    watched().remove(key);
}

QString ConfigModeOwner::holderName(Holder holder)
{
    switch (holder) {
    case CurrentSensor: return QStringLiteral("The current sensor set-up");
    case TemperatureBoards: return QStringLiteral("The temperature board power settings operation");
    case ScibModules: return QStringLiteral("The SCiB module discovery");
    case CanDeviceDownload: return QStringLiteral("A CAN device firmware update");
    default: return QStringLiteral("Another CAN device operation");
    }
}

QString ConfigModeOwner::refusalText(Holder holder)
{
    return holderName(holder) + QStringLiteral(" is running.\nTry again when it has finished.");
}

QString ConfigModeOwner::notEnteredText(const QString& what)
{
    return QStringLiteral("The control unit could not enter configuration mode.\nNothing was sent to %1.").arg(what);
}

QString ConfigModeOwner::notLeftText()
{
    return QStringLiteral("The control unit did not confirm leaving the configuration mode.\nIt may still be in it, "
                          "and the status is not updated meanwhile.\nConnect the BMS again; if it still does not "
                          "answer, restart it.");
}
