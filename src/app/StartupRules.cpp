/*
 * Pure helpers for start-up and the link status: splash and window geometry, command-line and -uri
 * parsing, the window title texts, the charging flag after a CS line, and reading the style sheet.
 * Only parseCommandLine and parseUri write state: the factory-mode flag and the two uri globals.
 */
#include "StartupRules.h"

#include "FeatureSupportTable.h"
#include "MainWindowServices.h"
#include "UnitLines.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>

#include <algorithm>

const char* const pageIds[5] = {"status", "stats", "config", "update", "ext_devs"};
QString g_language;
QString g_uriFirst;
QString g_uriSecond;

QRect splashGeometry(const QSize& screen)
{
    const int w = screen.width();
    const int h = screen.height();
    // A 1920 by 1080 screen gives side 1080 / 2.25 = 480 and the rectangle (720, 300, 480, 480).
    const int side = int(std::min(w, h) / 2.25);
    return QRect((w - side) / 2, (h - side) / 2, side, side);
}

QSize windowSizeFor(const QSize& needed, const QSize& room, const QSize& scrollBars)
{
    QSize size = needed;
    // Needed 800 by 900 in room 1000 by 700 with 17-pixel bars: the vertical bar widens the size
    // to 817, which still fits, so no horizontal bar is added, and the result is bounded to 817 by
    // 700.
    const bool vertical = size.height() > room.height();
    if (vertical)
        size.rwidth() += scrollBars.width();
    if (size.width() > room.width()) {
        size.rheight() += scrollBars.height();
        // The vertical bar is added here only when the horizontal bar's height made the content
        // too tall.
        if (!vertical && size.height() > room.height())
            size.rwidth() += scrollBars.width();
    }
    return size.boundedTo(room);
}

QRect fitWindowGeometry(const QSize& needed, const QRect& available, const QSize& scrollBars)
{
    // An area of 1920 by 1040 leaves room 1880 by 980; an 817 by 700 size then sits at (531, 140)
    // from the area's corner.
    const QSize room(available.width() - 40, available.height() - 60);
    const QSize size = windowSizeFor(needed, room, scrollBars);
    return QRect(available.x() + (room.width() - size.width()) / 2,
                 available.y() + (room.height() - size.height()) / 2, size.width(), size.height());
}

void parseCommandLine(const QStringList& arguments)
{
    // The value after "-uri" is not skipped, so it is also tested as an option itself.
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String("-m"))
            g_factoryMode = true;
        else if (arguments.at(i) == QLatin1String("-uri") && i + 1 < arguments.size())
            parseUri(arguments.at(i + 1));
    }
}

void parseUri(const QString& text)
{
    if (!text.contains(QLatin1Char(':'))) {
        qDebug() << "Wrong uri string";
        return;
    }
    // "port:9600" keeps "port" and "9600", and "a:b:c" keeps "b" and "c". Four or more parts leave
    // both globals as they were.
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() == 2) {
        g_uriFirst = parts.at(0);
        g_uriSecond = parts.at(1);
    } else if (parts.size() == 3) {
        g_uriFirst = parts.at(1);
        g_uriSecond = parts.at(2);
    }
}

QString titlePortText(const QString& portName)
{
    // "COM3 - USB Serial" shows as "COM3"; a name without " - " shows whole.
    const int cut = portName.indexOf(QLatin1String(" - "));
    return cut < 0 ? portName : portName.left(cut);
}

uint32_t serialFromHex(const QString& field)
{
    bool ok = false;
    const uint32_t v = field.toUInt(&ok, 16);
    // An unreadable field and a real serial number 0 give the same result.
    return ok ? v : 0;
}

static QString tr(const char* text)
{
    return QCoreApplication::translate("BMS_GUI", text);
}

QString connectingTitle(int dots)
{
    QString t = tr("Trying to connect");
    // Always five characters after the text, dots and then spaces, so the title keeps its width;
    // more than five dots are capped at five, and zero or fewer give five spaces.
    for (int i = 0; i < 5; ++i)
        t += i < dots ? QLatin1Char('.') : QLatin1Char(' ');
    return t;
}

QString stoppedTitle(const QString& portText, bool obsoleteFirmware)
{
    const QString why = obsoleteFirmware ? tr("not connected, the BMS firmware is obsolete") : tr("not connected");
    return (portText.isEmpty() ? QString() : portText + QStringLiteral(": ")) + why;
}

QString bootloaderTitle(const QString& portText)
{
    return portText + tr(": BMS in bootloader mode");
}

QString linkedTitle(const QString& portText, const QString& serialHex, const QString& version)
{
    // The version as the unit said it: what does not print is shown escaped.
    return portText + tr(": BMS SN:") + QString::number(serialFromHex(serialHex)) + tr(" ver.:")
           + unitlines::printable(version);
}

QString windowTitleFor(const QString& linkText)
{
    return linkText + QStringLiteral(" - ") + QLatin1String(kApplicationName);
}

bool chargingAfterCsLine(const QString& line, bool charging)
{
    // A line without a field 1 gives an empty field, which never equals "01".
    const QString field = line.split(QLatin1Char(',')).value(1);
    const int state = unitlines::chargingStateOf(line);
    // State 1 sets the flag from the field, higher states can only set it, and any lower state
    // leaves it as it was.
    if (state == 1)
        return field == QLatin1String("01");
    if (state > 1)
        return field == QLatin1String("01") ? true : charging;
    return charging;
}

bool readStyleSheet(const QString& path, QString* styleSheet)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QByteArray bytes = file.readAll();
    // Everything from the first NUL on is dropped before the UTF-8 decoding.
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    *styleSheet = QString::fromUtf8(bytes);
    return true;
}
