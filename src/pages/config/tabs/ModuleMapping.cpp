/*
 * Reads and writes the stored module-to-string mapping that ConfigPage keeps in its module records
 * and its pack-size parameters. recordText and setRecordText act only on QLineEdit editors. Any
 * other record editor reads as empty text, so toUInt gives 0, and writes to it do nothing.
 * showStoredMapping rebuilds a MappingGrid from the records, and writeModuleRecord stores one
 * module into a record. writePackSize copies the cell and string counts into every editor of them,
 * then submits each count once, but only after a configuration has been loaded.
 */
#include "ModuleMapping.h"

#include "ConfigPage.h"
#include "ConfigParam.h"
#include "MappingTable.h"
#include "ParamConversion.h"
#include "ParamIds.h"

#include <QLabel>
#include <QLineEdit>
#include <QSet>
#include <QSpinBox>

QString recordText(QWidget* editor)
{
    auto* e = qobject_cast<QLineEdit*>(editor);
    return e ? e->text() : QString();
}

void setRecordText(QWidget* editor, const QString& text)
{
    if (auto* e = qobject_cast<QLineEdit*>(editor))
        e->setText(text);
}

// Module 1 maps to each base id. Serial ids advance by two per module and the other two by one:
// for example, m = 3 gives serial id 0x0D2B, string id 0x0C69 and cell-count id 0x0C09.
int moduleSerialId(int m) { return 0x0D27 + 2 * (m - 1); }
int moduleStringId(int m) { return 0x0C66 + m; }
int moduleCellCountId(int m) { return 0x0C06 + m; }

QString moduleRowText(const ConfigPage* page, QWidget* record, int id)
{
    // The row's editor is the plain line edit of the id; the records' own
    // are the SCiB tab's hidden ones, which show a typed value only once the
    // unit has echoed it.
    if (const ConfigParamSlot* slot = page->paramSlot(id))
        for (const ConfigParam* p : slot->params)
            if (p->widgetKind == ParamConversion::LineEdit && qobject_cast<QLineEdit*>(p->widget))
                return recordText(p->widget);
    return recordText(record);
}

void showStoredMapping(const ConfigPage* page, MappingGrid* grid, MappingList* list)
{
    grid->clearAll();
    list->clearEntries();
    // Non-numeric count text parses as 0, so no records are shown; larger counts are capped at the
    // number of records.
    const unsigned count =
        qMin(recordText(page->moduleCountEdit).toUInt(nullptr, 10), unsigned(ConfigPage::kModuleRecords));
    // Holds the next free position on each string, starting at zero for every string.
    int nextPosition[MappingGrid::kStrings] = {};
    for (unsigned k = 0; k < count; ++k) {
        const ConfigPage::ModuleRecord& r = page->moduleRecords[k];
        const unsigned string = recordText(r.stringEdit).toUInt(nullptr, 10);
        // An out-of-range string skips the record without using up a position. An empty or
        // non-numeric string text parses as 0, so that record goes on string 0.
        if (string >= unsigned(MappingGrid::kStrings))
            continue;
        // For example, records naming strings 2, 0 and 2 land at positions 0, 0 and 1.
        const int position = nextPosition[string]++;
        const MappedModule module {0, quint32(recordText(r.serialEdit).toUInt(nullptr, 10)),
                                   quint8(recordText(r.cellCountEdit).toUInt(nullptr, 10)), 0};
        // Only a module that the grid accepts is marked unconfirmed.
        if (grid->place(int(string), position, module))
            grid->setCellState(int(string), position, MappingUnconfirmed);
    }
    grid->markDuplicates();
}

void ConfigPage::writeModuleRecord(int k, quint32 serial, int string, int cells)
{
    // The record keeps the low 16 bits of the serial.
    const ModuleRecord& r = moduleRecords[k];
    // For example, serial 70000 is stored as 4464 (70000 minus 65536).
    setRecordText(r.serialEdit, QString::number(serial & 0xFFFFu));
    setRecordText(r.stringEdit, QString::number(string));
    setRecordText(r.cellCountEdit, QString::number(cells));
}

void ConfigPage::writePackSize(int cells, int strings)
{
    // Every editor of them shows what is written.
    for (ConfigParam* p : qAsConst(m_params)) {
        if (!p->widget)
            continue;
        if (p->paramId() == paramid::PackCellCount) {
            if (qobject_cast<QLineEdit*>(p->widget)) {
                setEditorText(p, QString::number(cells));
            } else if (auto* spin = qobject_cast<QSpinBox*>(p->widget)) {
                // The counter is raised around setValue and lowered afterwards, so the spin box
                // change happens while it is nonzero. Counting up and down, rather than setting a
                // flag, lets such sections nest.
                ++m_programmaticChange;
                spin->setValue(cells);
                --m_programmaticChange;
            }
        } else if (p->paramId() == paramid::CellStrings) {
            if (auto* label = qobject_cast<QLabel*>(p->widget))
                label->setText(QString::number(strings));
            else
                setEditorText(p, QString::number(strings));
        }
    }
    // Before a configuration is loaded, only the editors are updated and nothing is sent.
    if (!configurationLoaded)
        return;
    // Several editors show each of them: each value is written once.
    QSet<int> submitted;
    for (int i = 0; i < m_params.size(); ++i) {
        const ConfigParam* p = m_params.at(i);
        const int id = p->paramId();
        // Entries without a widget are never submitted. The set stops a second editor of the same
        // id from submitting the value again.
        if ((id == paramid::PackCellCount || id == paramid::CellStrings) && p->widget && !submitted.contains(id)) {
            submitted.insert(id);
            submitParamByIndex(i);
        }
    }
}
