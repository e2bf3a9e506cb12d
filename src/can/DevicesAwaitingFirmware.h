#pragma once

#include <QString>
#include <QtGlobal>

// The CAN devices whose firmware a download began to replace (the old one
// cleared, or records of the new one written) and that no download has
// completed since: they stay in their bootloader until one does. Kept for
// the program's run, by type id and serial. Any thread.
class DevicesAwaitingFirmware
{
public:
    // The old firmware was cleared, or may have been.
    static void noteCleared(quint16 typeId, quint32 serial);
    // A whole image was taken and checked: the device runs firmware again.
    static void noteCompleted(quint16 typeId, quint32 serial);
    static bool awaits(quint16 typeId, quint32 serial);

    // "HXTM641 SN 50001 waits in its bootloader: ...", for the page and the
    // boxes that name the device.
    static QString text(quint16 typeId, quint32 serial);
    // The same for several devices, named as the jobs name them.
    static QString text(const QStringList& devices);
};
