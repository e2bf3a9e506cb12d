#pragma once

// Where a unit's configuration is kept in the settings store across a
// firmware update: the group "SN <serial>" with one "CF2,IIII" key per id.
// The configuration page writes and restores it; the protocol handler looks
// for it on connection. Both sides name it here, so that no serial number
// is written under one name and looked for under another.

#include <QSettings>
#include <QString>
#include <QStringList>

namespace SavedConfiguration {

// The group the values are written under: the serial number as a signed
// decimal ("SN -2147483648" for 0x80000000).
inline QString groupName(quint32 serial)
{
    return QString::asprintf("SN %d", qint32(serial));
}

// Every group the unit's values may be found under: the written form first,
// then the unsigned decimal form that entries of serial numbers with the
// high bit set were once looked for (and may have been written) under.
inline QStringList groupNames(quint32 serial)
{
    QStringList names{groupName(serial)};
    const QString unsignedForm = QStringLiteral("SN %1").arg(serial);
    if (unsignedForm != names.first())
        names << unsignedForm;
    return names;
}

// Whether the store holds any entry of the unit.
inline bool hasEntries(const QSettings& settings, quint32 serial)
{
    const QStringList names = groupNames(serial);
    for (const QString& key : settings.allKeys())
        for (const QString& name : names)
            if (key.startsWith(name + QLatin1Char('/')))
                return true;
    return false;
}

// Set in the unit's group when an update sent its factory defaults and then
// failed: the values kept are its configuration, not what it holds now, and
// its next update keeps them rather than save over them. It goes with the
// group.
inline QString keptAfterResetKey(quint32 serial)
{
    return groupName(serial) + QStringLiteral("/KeptAfterFactoryReset");
}

// Whether the unit's kept values are those of before such a factory reset.
inline bool isKeptAfterReset(const QSettings& settings, quint32 serial)
{
    const QString mark = keptAfterResetKey(serial);
    if (!settings.value(mark).toBool())
        return false;
    const QString prefix = groupName(serial) + QLatin1Char('/');
    for (const QString& key : settings.allKeys())
        if (key.startsWith(prefix) && key != mark)
            return true;
    return false;
}

// Set in the unit's group once the copy is due to go back into the unit
// (its new firmware was written): a write-back that does not finish (the
// window closed, the link or the power lost on either side) is offered
// again the next time that unit answers.
inline QString restoreDueKey(quint32 serial)
{
    return groupName(serial) + QStringLiteral("/RestoreDue");
}

// The ids of the copy the unit has taken since the write-back's factory
// reset, or that had nothing to write ("IIII" in hexadecimal, comma
// separated): a write-back offered again writes the rest.
inline QString restoreWrittenKey(quint32 serial)
{
    return groupName(serial) + QStringLiteral("/RestoreWritten");
}

// The mark holds the version of the firmware written (empty when the image
// named none): a unit that runs another one did not take it.
inline void markRestoreDue(QSettings& settings, quint32 serial, const QString& imageVersion)
{
    settings.setValue(restoreDueKey(serial), imageVersion);
    settings.remove(restoreWrittenKey(serial));
    settings.sync();
}

inline bool isRestoreDue(const QSettings& settings, quint32 serial)
{
    return settings.contains(restoreDueKey(serial)) && hasEntries(settings, serial);
}

inline QString restoreDueVersion(const QSettings& settings, quint32 serial)
{
    return settings.value(restoreDueKey(serial)).toString();
}

inline QStringList restoreWrittenIds(const QSettings& settings, quint32 serial)
{
    return settings.value(restoreWrittenKey(serial)).toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
}

// The values of the copy (its "CF2" entries) and how many of them the
// write-back has not yet written.
inline int keptValueCount(const QSettings& settings, quint32 serial)
{
    const QString prefix = groupName(serial) + QStringLiteral("/CF2,");
    int n = 0;
    for (const QString& key : settings.allKeys())
        if (key.startsWith(prefix))
            ++n;
    return n;
}
inline int valuesStillToWrite(const QSettings& settings, quint32 serial)
{
    const QString prefix = groupName(serial) + QStringLiteral("/CF2,");
    const QStringList written = restoreWrittenIds(settings, serial);
    int n = 0;
    for (const QString& key : settings.allKeys())
        if (key.startsWith(prefix) && !written.contains(key.mid(prefix.size()), Qt::CaseInsensitive))
            ++n;
    return n;
}

// The copy is due to go back from the factory defaults on: nothing of it is
// written yet. Written to disk at once, so a program that ends without its
// close still finds it.
inline void beginRestore(QSettings& settings, quint32 serial)
{
    if (!settings.contains(restoreDueKey(serial)))
        settings.setValue(restoreDueKey(serial), QString());
    settings.remove(restoreWrittenKey(serial));
    settings.sync();
}

// The copy is taken anew, or was not due (the unit did not take the image):
// no write-back is offered.
inline void clearRestoreMarks(QSettings& settings, quint32 serial)
{
    settings.remove(restoreDueKey(serial));
    settings.remove(restoreWrittenKey(serial));
    settings.sync();
}

} // namespace SavedConfiguration
