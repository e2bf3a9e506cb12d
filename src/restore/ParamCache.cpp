#include "ParamCache.h"

#include "FieldText.h"
#include "SavedConfiguration.h"

#include <QSettings>
#include <QStringList>
#include <QVariant>

namespace ParamCache {

namespace {

const QLatin1String kName("/CF2");

// The unit's "CF2" keys, with where the id starts in each ("CF2," + id).
struct UnitKey
{
    QString key;
    int idStart = 0;
};

QList<UnitKey> unitKeys(QSettings& settings, quint32 serial)
{
    QStringList prefixes;
    for (const QString& group : SavedConfiguration::groupNames(serial))
        prefixes << group + kName;
    QList<UnitKey> keys;
    for (const QString& k : settings.allKeys())
        for (const QString& prefix : qAsConst(prefixes))
            if (k.startsWith(prefix)) {
                keys << UnitKey{k, prefix.size() + 1};
                break;
            }
    return keys;
}

} // namespace

QString groupName(quint32 serial)
{
    return SavedConfiguration::groupName(serial);
}

QString keyPrefix(quint32 serial)
{
    return groupName(serial) + kName;
}

QString key(quint32 serial, int id)
{
    return keyPrefix(serial) + QString::asprintf(",%04X", unsigned(id & 0xFFFF));
}

bool save(QSettings& settings, quint32 serial, const QList<Value>& values)
{
    for (const UnitKey& k : unitKeys(settings, serial))
        settings.remove(k.key);
    for (const Value& v : values)
        settings.setValue(key(serial, v.id), uint(v.value));
    settings.sync();
    // Only this object knows that its write failed: another one reading the
    // file finds the earlier contents and no error.
    return settings.status() == QSettings::NoError;
}

QList<Value> load(QSettings& settings, quint32 serial, QStringList* unreadable)
{
    QList<Value> values;
    for (const UnitKey& k : unitKeys(settings, serial)) {
        // Exactly four hex digits: a sign, a "0x" or spaces make another id.
        const QString idText = k.key.mid(k.idStart);
        uint32_t id = 0;
        bool sound = idText.size() == 4 && k.key.at(k.idStart - 1) == QLatin1Char(',')
                     && FieldText::readHex32(idText, &id);
        // A number wider than the word is damaged, not its low bits.
        const QVariant stored = settings.value(k.key);
        bool valueOk = false;
        const qulonglong value = stored.toULongLong(&valueOk);
        sound = sound && valueOk && value <= 0xFFFFFFFFu;
        if (sound)
            values << Value{int(id), quint32(value)};
        else if (unreadable)
            *unreadable << QStringLiteral("%1 (kept as \"%2\")")
                               .arg(k.key.mid(k.idStart - kName.size()), stored.toString());
    }
    return values;
}

int storedCount(QSettings& settings, quint32 serial)
{
    return unitKeys(settings, serial).size();
}

void remove(QSettings& settings, quint32 serial)
{
    for (const QString& group : SavedConfiguration::groupNames(serial))
        settings.remove(group);
    settings.sync();
}

} // namespace ParamCache
