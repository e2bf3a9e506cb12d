/*
 * Turns a CAN frame into the parameter text of a "CN1" sentence, and reads a received "CN1" line
 * back into a CanTunnelFrame. Both keep at most 8 data bytes; parsing also records how many
 * leading bytes the line really carried.
 */
#include "CanTunnel.h"

#include "FieldText.h"
#include "UnitLines.h"

#include <QStringList>

namespace cantunnel {

QString composeParameters(quint32 id, const quint8* data, quint8 length, bool extended)
{
    const int n = length > 8 ? 8 : length;
    // Example: standard id 0x123 with bytes 01 A0 gives "00000123,0,0,2,01A0".
    QString text = QStringLiteral("%1").arg(maskId(id, extended), 8, 16, QLatin1Char('0')).toUpper();
    text += extended ? QLatin1String(",1,0,") : QLatin1String(",0,0,");
    text += QString::number(n, 16).toUpper();
    text += QLatin1Char(',');
    for (int i = 0; i < n; ++i)
        text += QStringLiteral("%1").arg(data[i], 2, 16, QLatin1Char('0')).toUpper();
    return text;
}

bool parseLine(const QString& line, CanTunnelFrame& frame)
{
    if (!unitlines::isCanFrame(line))
        return false;
    const QStringList f = line.split(QLatin1Char(','));
    if (f.size() < 6)
        return false;
    frame = CanTunnelFrame();
    frame.id = f.at(1).trimmed().toUInt(nullptr, 16);
    frame.extended = f.at(2).trimmed() == QLatin1String("1");
    frame.length = quint8(f.at(4).trimmed().toUInt(nullptr, 10));
    const QString& bytes = f.at(5);
    const int n = frame.length > 8 ? 8 : frame.length;
    for (int i = 0; i < n; ++i) {
        const int hi = 2 * i < bytes.size() ? FieldText::hexDigit(bytes.at(2 * i)) : -1;
        const int lo = 2 * i + 1 < bytes.size() ? FieldText::hexDigit(bytes.at(2 * i + 1)) : -1;
        frame.data[size_t(i)] = (hi < 0 || lo < 0) ? 0 : quint8(hi * 16 + lo);
        // given only grows while every byte so far read; a bad pair at byte 2 leaves it at 2, even
        // when later pairs read.
        if (hi >= 0 && lo >= 0 && frame.given == i)
            frame.given = quint8(i + 1);
    }
    return true;
}

} // namespace cantunnel
