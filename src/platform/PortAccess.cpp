/*
 * Builds the message shown when a serial port will not open, choosing the reason and advice by the
 * open's errno. For a refused permission on Unix it looks up the group owning the device (stat,
 * then getgrgid_r) and suggests joining it; elsewhere the group is always empty.
 */
#include "PortAccess.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>

#if defined(Q_OS_UNIX)
#include <grp.h>
#include <sys/stat.h>
#endif

QString serialDeviceGroup(const QString& path)
{
#if defined(Q_OS_UNIX)
    struct stat st {};
    // stat follows symbolic links, so the group is that of the device itself, not of a link to it.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QString();
    // getgrgid_r: the port search may run beside other users of the group file.
    char buffer[4096];
    group entry {};
    group* found = nullptr;
    // A gid with no group entry, or a buffer too small (ERANGE), gives an empty result rather than
    // a number.
    if (getgrgid_r(st.st_gid, &entry, buffer, sizeof buffer, &found) != 0 || !found || !found->gr_name)
        return QString();
    return QString::fromLocal8Bit(found->gr_name);
#else
    Q_UNUSED(path)
    return QString();
#endif
}

QString portOpenProblemText(const QString& portName, const QString& path, int error, const QString& errorText,
                            const QString& heldBy)
{
    const QString head = QStringLiteral("Cannot open %1: ").arg(portName);
    switch (error) {
    case EACCES:
    case EPERM: {
        const QString group = serialDeviceGroup(path);
        // No usable group to join (unknown, or root): ask for access to the path instead.
        if (group.isEmpty() || group == QLatin1String("root"))
            return head + QStringLiteral("permission denied. Ask for read and write access to %1, then log out "
                                         "and log in again.")
                              .arg(path);
        return head + QStringLiteral("permission denied. Join the group \"%1\" (sudo usermod -aG %1 $USER), then "
                                     "log out and log in again.")
                          .arg(group);
    }
    case EBUSY:
        if (!heldBy.isEmpty())
            return head + QStringLiteral("this program uses it for %1. Choose another port for one of them.")
                              .arg(heldBy);
        return head + QStringLiteral("another program is using it. Close that program, or choose another port.");
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return head + QStringLiteral("the port is not there. Plug in the adapter, or choose another port.");
    case ENOTTY:
        return head + QStringLiteral("it is not a serial port. Choose the port of the control unit's adapter.");
    default:
        // Other errors use the system's wording, else the bare code: error 5 with empty text gives
        // "Cannot open X: error 5."
        return head + (errorText.isEmpty() ? QStringLiteral("error %1").arg(error) : errorText) + QLatin1Char('.');
    }
}
