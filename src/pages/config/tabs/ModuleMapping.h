#pragma once

// The stored mapping of modules onto cell strings (the module records, the
// pack's cell and string counts) as the CAN Devices and SCiB tabs read it.
#include <QString>

class ConfigPage;
class MappingGrid;
class MappingList;
class QWidget;

// The text of a record's line edit; empty for any other editor.
QString recordText(QWidget* editor);
void setRecordText(QWidget* editor, const QString& text);
// What a module's row on the CGMs Map tab shows for the parameter, the
// user's typing included before the unit has echoed it; the record's text
// where the row has no editor.
QString moduleRowText(const ConfigPage* page, QWidget* record, int id);
// The stored mapping's parameters of module m (from 1).
int moduleSerialId(int m);
int moduleStringId(int m);
int moduleCellCountId(int m);

// Shows the stored mapping in the grid, the list emptied: each string fills
// from position 0 in record order, whatever order the records name the
// strings in, so no record takes another's place. Every module is
// unconfirmed until a discovery finds it; a serial stored twice is marked.
void showStoredMapping(const ConfigPage* page, MappingGrid* grid, MappingList* list);
