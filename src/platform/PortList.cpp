/*
 * Builds the program's serial port list and maps between list entries, port names and device
 * paths. listSystemPorts calls the lister installed by setSystemPortLister, or QSerialPortInfo
 * when none is set. systemSerialPorts returns that list, but first takes any list that
 * listSerialPortsAhead started on its own thread. availableSerialPorts appends the paths from the
 * extra-ports environment variable, and portSystemLocation searches that combined list. Both
 * module singletons are function-local statics, and each is guarded by its own mutex.
 */
#include "PortList.h"

#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSerialPortInfo>
#include <QtGlobal>

#include <future>
#include <mutex>

namespace {
struct Lister
{
    QMutex mutex;
    SystemPortLister lister;
};
Lister& standIn()
{
    static Lister l;
    return l;
}
} // namespace

void setSystemPortLister(SystemPortLister lister)
{
    QMutexLocker lock(&standIn().mutex);
    standIn().lister = std::move(lister);
}

namespace {
QList<PortEntry> listSystemPorts()
{
    SystemPortLister lister;
    {
        QMutexLocker lock(&standIn().mutex);
        // The lister is copied under the lock and called after the lock is released, so a slow
        // lister never blocks setSystemPortLister and may even call it itself.
        lister = standIn().lister;
    }
    if (lister)
        return lister();
    QList<PortEntry> ports;
    const auto infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : infos) {
        PortEntry e;
        e.name = info.portName();
        e.systemLocation = info.systemLocation();
        e.description = info.description();
        // Vendor and product ids are kept only when the port reports both; otherwise they stay 0
        // and hasIds stays false.
        e.hasIds = info.hasVendorIdentifier() && info.hasProductIdentifier();
        if (e.hasIds) {
            e.vendorId = info.vendorIdentifier();
            e.productId = info.productIdentifier();
        }
        ports.append(e);
    }
    return ports;
}

// The list asked for at start-up, made beside the window's construction.
struct EarlyList
{
    std::mutex mutex;
    std::future<QList<PortEntry>> ports;
};
EarlyList& earlyList()
{
    static EarlyList e;
    return e;
}
} // namespace

void listSerialPortsAhead()
{
    EarlyList& early = earlyList();
    std::lock_guard<std::mutex> lock(early.mutex);
    // A call made while a list is pending or unclaimed starts nothing new, because valid() stays
    // true until systemSerialPorts takes the result.
    if (!early.ports.valid())
        early.ports = std::async(std::launch::async, listSystemPorts);
}

QList<PortEntry> systemSerialPorts()
{
    {
        // Taken once, by the first list after it was started.
        EarlyList& early = earlyList();
        std::lock_guard<std::mutex> lock(early.mutex);
        if (early.ports.valid())
            return early.ports.get();
    }
    return listSystemPorts();
}

QList<PortEntry> availableSerialPorts()
{
    QList<PortEntry> ports = systemSerialPorts();
    const QString extra = qEnvironmentVariable(kExtraPortsVariable);
    // Empty pieces are skipped: "a::b:" yields the two paths a and b.
    const QStringList paths = extra.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& path : paths) {
        PortEntry e;
        e.name = path;
        e.systemLocation = path;
        e.description = QStringLiteral("USB Serial Port");
        ports.append(e);
    }
    return ports;
}

QString portEntryText(const PortEntry& port)
{
    return port.name + QStringLiteral(" - ") + port.description;
}

QString portNameFromEntry(const QString& entry)
{
    const int cut = entry.indexOf(QStringLiteral(" - "));
    const QString name = (cut < 0 ? entry : entry.left(cut)).trimmed();
#ifdef Q_OS_WIN
    if (!name.contains(QStringLiteral("COM")))
        return QString();
#endif
    return name;
}

QString portSystemLocation(const QString& name)
{
    if (name.startsWith(QLatin1Char('/')))
        return name;
    const auto ports = availableSerialPorts();
    for (const PortEntry& p : ports) {
        if (p.name == name)
            return p.systemLocation;
    }
#ifdef Q_OS_WIN
    return name;
#else
    // A bare name found nowhere in the list, such as ttyS3, becomes /dev/ttyS3.
    return QStringLiteral("/dev/") + name;
#endif
}

bool isAutoConnectCandidate(const PortEntry& port)
{
    if (port.description.contains(QStringLiteral("USB")) && port.description.contains(QStringLiteral("Serial")))
        return true;
    return isUsbTtyDevice(port.systemLocation);
}

bool isUsbTtyDevice(const QString& systemLocation)
{
#ifdef Q_OS_WIN
    Q_UNUSED(systemLocation);
    return false;
#else
    const QString base = QFileInfo(systemLocation).fileName();
    return systemLocation.startsWith(QStringLiteral("/dev/"))
        && (base.startsWith(QStringLiteral("ttyUSB")) || base.startsWith(QStringLiteral("ttyACM")));
#endif
}
