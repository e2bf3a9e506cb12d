#pragma once

#include <QString>

// Why a serial port could not be opened, said for the user: which port, the
// reason, and what to do about it (on Linux, for a refused permission, the
// group that owns the device and that the user is to join).

// The group that owns the device behind path (links followed); empty when
// it cannot be told.
QString serialDeviceGroup(const QString& path);

// The text for a port that would not open. error is the errno of the open
// (EBUSY with heldBy set: another part of this program holds it), errorText
// the system's wording.
QString portOpenProblemText(const QString& portName, const QString& path, int error, const QString& errorText,
                            const QString& heldBy = QString());
