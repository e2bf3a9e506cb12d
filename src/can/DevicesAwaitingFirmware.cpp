/*
 * Records, under one mutex, the type id and serial pairs of devices whose firmware was cleared and
 * not yet fully downloaded again. It also builds the sentence that names one or several such
 * devices.
 */
#include "DevicesAwaitingFirmware.h"

#include "CanDeviceCatalog.h"

#include <QMutex>
#include <QPair>
#include <QSet>
#include <QStringList>

namespace {
QMutex g_mutex;
QSet<QPair<quint16, quint32>> g_awaiting;
} // namespace

void DevicesAwaitingFirmware::noteCleared(quint16 typeId, quint32 serial)
{
    QMutexLocker lock(&g_mutex);
    // A set: noting the same device twice keeps one entry, and a single noteCompleted removes it.
    g_awaiting.insert({typeId, serial});
}

void DevicesAwaitingFirmware::noteCompleted(quint16 typeId, quint32 serial)
{
    QMutexLocker lock(&g_mutex);
    g_awaiting.remove({typeId, serial});
}

bool DevicesAwaitingFirmware::awaits(quint16 typeId, quint32 serial)
{
    QMutexLocker lock(&g_mutex);
    return g_awaiting.contains({typeId, serial});
}

QString DevicesAwaitingFirmware::text(quint16 typeId, quint32 serial)
{
    return text(QStringList{canDevicePartNumber(typeId) + QStringLiteral(" SN %1").arg(serial)});
}

QString DevicesAwaitingFirmware::text(const QStringList& devices)
{
    // Exactly one name takes the singular sentence; any other count, none included, joins the
    // names with commas into the plural one.
    if (devices.size() == 1)
        return QStringLiteral("%1 waits in its bootloader: it works again only once a whole "
                              "firmware download to it completes (Update page, CAN Devices).")
            .arg(devices.first());
    return QStringLiteral("The CAN devices %1 wait in their bootloader: they work again only once "
                          "a whole firmware download to each completes (Update page, CAN Devices).")
        .arg(devices.join(QStringLiteral(", ")));
}
