/*
 * Supplies the SCiB variant of the generic mapping grid and list: one MappingKind value carries
 * the drag format, captions, column layout and the converters between a MappedModule and its text,
 * and both widget constructors pass it to their bases and record themselves in the global
 * pointers.
 */
#include "ToshibaSCiBMappingTables.h"

#include <QMimeData>

ToshibaSCiBConfiguredTable* g_toshibaSCiBConfiguredTable = nullptr;
ToshibaSCiBUnconfiguredTree* g_toshibaSCiBUnconfiguredTree = nullptr;

namespace scib {

const char* const kMimeType = "SCiB/text";

QByteArray payload(uint32_t moduleId, uint8_t cellCount)
{
    // For example payload(17, 9) gives the Latin-1 bytes "SCiB;17;9".
    return QStringLiteral("SCiB;%1;%2").arg(moduleId).arg(cellCount).toLatin1();
}

static PayloadKind decode(const QByteArray& text, MappedModule* out)
{
    // The field count is checked before the tag, so "SCiB;5" is NotOurs while "XY;5;9" is
    // WrongTag; a field that is not a base-10 number reads as 0, and the cell count keeps only its
    // low byte, so "300" becomes 44.
    const QStringList f = QString::fromLatin1(text).split(QLatin1Char(';'));
    if (f.size() != 3)
        return PayloadKind::NotOurs;
    if (f.at(0) != QLatin1String("SCiB"))
        return PayloadKind::WrongTag;
    *out = {0, f.at(1).toUInt(nullptr, 10), uint8_t(f.at(2).toUShort(nullptr, 10) & 0xFF), 0};
    return PayloadKind::Module;
}

PayloadKind parsePayload(const QMimeData* data, uint32_t* moduleId, uint8_t* cellCount)
{
    if (!data || !data->hasFormat(QLatin1String(kMimeType)))
        return PayloadKind::NotOurs;
    // The caller's moduleId and cellCount are written only when the payload decodes as a module;
    // otherwise they keep their values.
    MappedModule m;
    const PayloadKind kind = decode(data->data(QLatin1String(kMimeType)), &m);
    if (kind == PayloadKind::Module) {
        *moduleId = m.serial;
        *cellCount = m.cellCount;
    }
    return kind;
}

} // namespace scib

namespace {

// One description shared by the grid and the list, so both agree on the drag format and on how a
// module is shown and encoded.
const MappingKind kScibMapping{
    scib::kMimeType,
    "String %1 (Cells: %2)",
    145,
    0,
    {"ID", "Cell Count"},
    {100, 60},
    [](const MappedModule& m) { return QStringLiteral("Module ID: %1, cells: %2").arg(m.serial).arg(m.cellCount); },
    [](const MappedModule& m) { return QStringList{QString::number(m.serial), QString::number(m.cellCount)}; },
    [](const MappedModule& m) { return scib::payload(m.serial, m.cellCount); },
    scib::decode,
};

} // namespace

ToshibaSCiBConfiguredTable::ToshibaSCiBConfiguredTable(QWidget* parent)
    : MappingGrid(kScibMapping, parent)
{
    // A later table replaces an earlier one in the pointer.
    g_toshibaSCiBConfiguredTable = this;
}

bool ToshibaSCiBConfiguredTable::placedModuleAt(int index, uint32_t* moduleId, uint8_t* cellCount, uint8_t* string,
                                                uint8_t* position, uint8_t* state) const
{
    MappedModule m;
    // On false the outputs stay untouched.
    if (!placedAt(index, &m, string, position, state))
        return false;
    *moduleId = m.serial;
    *cellCount = m.cellCount;
    return true;
}

ToshibaSCiBUnconfiguredTree::ToshibaSCiBUnconfiguredTree(QWidget* parent)
    : MappingList(kScibMapping, parent)
{
    g_toshibaSCiBUnconfiguredTree = this;
}

bool ToshibaSCiBUnconfiguredTree::moduleAt(int index, uint32_t* moduleId) const
{
    // moduleCount is the list's entry count, so any index outside it is refused before entry is
    // read.
    if (index < 0 || index >= moduleCount())
        return false;
    *moduleId = entry(index).serial;
    return true;
}
