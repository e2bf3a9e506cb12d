#pragma once

// Where a unit's configuration is kept in the settings store across a
// firmware update: the group "SN <serial>" with one "CF2,IIII" key per id.
// The configuration page writes and restores it; the protocol handler looks
// for it on connection. Both sides name it here, so that no serial number
// is written under one name and looked for under another.

#include <QDateTime>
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

// Which configuration is the user's latest for a unit whose copy stands for
// its configuration (kept after a factory reset, or due to go back): dated
// marks in the unit's group, so they go with it.
//
// When the copy was taken (UTC, ISO 8601); absent for a copy kept before
// the mark was written.
inline QString savedAtKey(quint32 serial)
{
    return groupName(serial) + QStringLiteral("/SavedAt");
}
// The user's own writes into the unit since its copy came to stand for its
// configuration: when the last one was confirmed.
inline QString unitChangedKey(quint32 serial)
{
    return groupName(serial) + QStringLiteral("/UnitChangedAt");
}
// The user answered No to writing the rest of the copy back.
inline QString restDeclinedKey(quint32 serial)
{
    return groupName(serial) + QStringLiteral("/RestDeclined");
}

inline QDateTime markedAt(const QSettings& settings, const QString& key)
{
    return QDateTime::fromString(settings.value(key).toString(), Qt::ISODate);
}

// The copy of the unit has values (not only marks).
inline bool hasKeptValues(const QSettings& settings, quint32 serial)
{
    return keptValueCount(settings, serial) > 0;
}

// The copy was taken anew from the unit: it is the unit's configuration of
// now, dated, with no earlier write-back due and nothing of what the user did
// since an earlier copy.
inline void copyTaken(QSettings& settings, quint32 serial)
{
    clearRestoreMarks(settings, serial);
    settings.remove(keptAfterResetKey(serial));
    settings.remove(unitChangedKey(serial));
    settings.remove(restDeclinedKey(serial));
    settings.setValue(savedAtKey(serial), QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    settings.sync();
}

// The unit holds a whole configuration the user gave it since (a whole
// "Load...", or the rest of a write-back declined and values written by
// hand): the copy no longer stands for its configuration. It is neither
// offered nor written back, and the unit's next update saves the unit's.
inline void unitConfigurationIsNewest(QSettings& settings, quint32 serial)
{
    const QStringList marks{keptAfterResetKey(serial), restoreDueKey(serial), restoreWrittenKey(serial),
                            unitChangedKey(serial), restDeclinedKey(serial)};
    bool any = false;
    for (const QString& k : marks)
        any = any || settings.contains(k);
    if (!any)
        return;
    for (const QString& k : marks)
        settings.remove(k);
    settings.sync();
}

// The copy stands for the unit's configuration rather than what the unit
// holds: a factory reset, or a write-back that stopped, left it so.
inline bool copyStandsForUnit(const QSettings& settings, quint32 serial)
{
    return hasKeptValues(settings, serial)
           && (settings.value(keptAfterResetKey(serial)).toBool() || settings.contains(restoreDueKey(serial)));
}

// "No" to writing the rest of the copy back: the values the user writes
// after it are the unit's configuration.
inline void noteRestDeclined(QSettings& settings, quint32 serial)
{
    if (!copyStandsForUnit(settings, serial))
        return;
    settings.setValue(restDeclinedKey(serial), QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    settings.sync();
}

// The unit confirmed values the user wrote (typed, or part of a file). After
// a "No" to the rest they make the unit's configuration the user's; else the
// copy and the unit both hold something of the user's latest, each dated.
inline void noteUserWrites(QSettings& settings, quint32 serial)
{
    if (!copyStandsForUnit(settings, serial))
        return;
    if (settings.contains(restDeclinedKey(serial))) {
        unitConfigurationIsNewest(settings, serial);
        return;
    }
    settings.setValue(unitChangedKey(serial), QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    settings.sync();
}

} // namespace SavedConfiguration
