/*
 * Builds and reads the "CGM/text" drag payload, defines the group modules' mapping kind that both
 * widgets share, and binds the table and tree to it. A module's texts and payload come from the
 * kind's lambdas, which call the payload builder; a drop's bytes go back through the parser and
 * the tag check. Each constructor records its widget in the matching global pointer, and each
 * destructor hands it to releaseInstance. The two accessors unpack an entry into optional
 * out-parameters.
 */
#include "ModuleMappingTables.h"

#include "CanDeviceCatalog.h"
#include "InstanceSlot.h"

ConfiguredTable* g_configuredTable = nullptr;
UnconfiguredTree* g_unconfiguredTree = nullptr;

// --- payload

QString CgmPayload::build(uint16_t typeId, uint32_t serial, uint8_t cellCount, uint16_t id)
{
    // Whether the CGM tag is written depends only on the catalogue's answer for the type id.
    return build(typeId, serial, cellCount, id, canDeviceIsGroupModule(typeId));
}

QString CgmPayload::build(uint16_t typeId, uint32_t serial, uint8_t cellCount, uint16_t id, bool groupModule)
{
    // An empty tag makes the kind's decoder return WrongTag, so such a payload is refused. A cell
    // count of 255 travels empty: type 7, serial 1234, cells 255, id 2, not a group module gives
    // ";7;1234;;2".
    const QString tag = groupModule ? QStringLiteral("CGM") : QString();
    const QString cells = cellCount == 255 ? QString() : QString::number(cellCount);
    return QStringList{tag, QString::number(typeId), QString::number(serial), cells, QString::number(id)}.join(';');
}

bool CgmPayload::parse(const QByteArray& text, CgmPayload* out)
{
    // KeepEmptyParts keeps the empty tag and cell fields counted, so ";7;1234;;2" still yields the
    // five fields.
    const QStringList f = QString::fromLatin1(text).split(';', Qt::KeepEmptyParts);
    if (f.size() != 5)
        return false;
    out->tag = f.at(0);
    out->typeId = f.at(1).toUShort(nullptr, 10);
    out->serial = f.at(2).toUInt(nullptr, 10);
    // An empty cell field reads 0, so a count of 255 comes back as 0. A value such as 300 keeps
    // only its low byte and reads 44.
    out->cellCount = uint8_t(f.at(3).toUShort(nullptr, 10) & 0xFF);
    out->id = f.at(4).toUShort(nullptr, 10);
    return true;
}

// --- the group modules' kind of mapping

namespace {

const MappingKind kCgmMapping{
    CgmPayload::kMimeType,
    "Str%1 (Cells: %2)",
    140,
    45,
    {"Part Number", "Serial", "Cell Count", "ID"},
    {80, 60, 60, 40},
    [](const MappedModule& m) {
        return canDevicePartNumber(m.typeId) + " SN: " + QString::number(m.serial)
               + "\nCells: " + QString::number(m.cellCount) + "\nID: " + QString::number(m.id);
    },
    [](const MappedModule& m) {
        // The row leaves the count blank for 255, matching the payload.
        return QStringList{canDevicePartNumber(m.typeId), QString::number(m.serial),
                           m.cellCount == 255 ? QString() : QString::number(m.cellCount), QString::number(m.id)};
    },
    [](const MappedModule& m) { return CgmPayload::build(m.typeId, m.serial, m.cellCount, m.id).toLatin1(); },
    [](const QByteArray& text, MappedModule* out) {
        CgmPayload d;
        if (!CgmPayload::parse(text, &d))
            return MappingPayload::NotOurs;
        if (d.tag != QLatin1String("CGM"))
            return MappingPayload::WrongTag;
        *out = {d.typeId, d.serial, d.cellCount, d.id};
        return MappingPayload::Module;
    },
    // A module read back from the unit's mapping has no type until a
    // discovery finds it: it is a group module all the same.
    [](const MappedModule& m) {
        return CgmPayload::build(m.typeId, m.serial, m.cellCount, m.id, true).toLatin1();
    },
};

} // namespace

// --- table

ConfiguredTable::ConfiguredTable(QWidget* parent)
    : MappingGrid(kCgmMapping, parent)
{
    g_configuredTable = this;
}

ConfiguredTable::~ConfiguredTable()
{
    releaseInstance(g_configuredTable, this);
}

bool ConfiguredTable::placedDeviceAt(int index, uint16_t* typeId, uint32_t* serial, uint8_t* cellCount,
                                     uint8_t* string, uint8_t* position, uint8_t* state) const
{
    MappedModule m;
    if (!placedAt(index, &m, string, position, state))
        return false;
    if (typeId)
        *typeId = m.typeId;
    if (serial)
        *serial = m.serial;
    if (cellCount)
        *cellCount = m.cellCount;
    return true;
}

// --- tree

UnconfiguredTree::UnconfiguredTree(QWidget* parent)
    : MappingList(kCgmMapping, parent)
{
    g_unconfiguredTree = this;
}

UnconfiguredTree::~UnconfiguredTree()
{
    releaseInstance(g_unconfiguredTree, this);
}

bool UnconfiguredTree::deviceAt(int index, uint16_t* typeId, uint32_t* serial) const
{
    // The range is checked here because device() does no check of its own.
    if (index < 0 || index >= deviceCount())
        return false;
    if (typeId)
        *typeId = device(index).typeId;
    if (serial)
        *serial = device(index).serial;
    return true;
}
