#pragma once

// The stored mapping of modules onto cell strings (the module records, the
// pack's cell and string counts) as the CAN Devices and SCiB tabs read it.
#include <QList>
#include <QString>

class ConfigPage;
class QWidget;

// The text of a record's line edit; empty for any other editor.
QString recordText(QWidget* editor);
void setRecordText(QWidget* editor, const QString& text);

// One record of the stored mapping and where it goes: each string fills
// from position 0 in record order, whatever order the records name the
// strings in, so no record takes another's place.
struct StoredModule
{
    quint32 serial = 0;
    int string = 0;
    int position = 0;
    quint8 cells = 0;
};
// The records the module count names, those on strings 0 to strings - 1.
QList<StoredModule> storedModules(const ConfigPage* page, int strings);
