#pragma once

#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>

class QSettings;

// What the write-back of the configuration kept across a firmware update has
// put into the unit since its factory reset, kept with the copy: a
// write-back that is cut (the window closed, the link or the power lost,
// another unit behind the port) goes on with the rest the next time that
// unit answers. A value counts once the unit confirmed it, or when there was
// nothing to send for it.
class RestoreProgress
{
public:
    RestoreProgress(QSettings& settings, quint32 serial);

    // Written by an earlier write-back since the factory reset.
    bool writtenBefore(int id) const;
    // The value at index of the copy is in the unit.
    void written(int index, int id);
    // Only the values of this write-back before index are known to have
    // reached the unit (another unit may have taken the later ones).
    void keepBefore(int index);
    // Values of the copy in the unit, earlier write-backs' included.
    int count() const { return m_before.size() + m_now.size(); }
    // Kept with the copy: to disk every so many values, and at once when
    // now is set (the write-back stops).
    void store(bool now);

private:
    static constexpr int kValuesPerStore = 16;
    QSettings& m_settings;
    quint32 m_serial;
    QStringList m_before;
    QVector<QPair<int, QString>> m_now; // index in the copy, id text
    int m_unstored = 0;
};
