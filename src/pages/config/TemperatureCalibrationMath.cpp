/*
 * Holds the thermistor tables and the integer arithmetic that turns a resistance into a 10-bit ADC
 * position and an ADC key into a temperature. curveSetForModule picks one of three static tables,
 * and adcPosition maps a resistance onto the 0 to 1024 scale using the set's pull-up. curveValue
 * finds the segment that brackets a key and interpolates between its two end temperatures,
 * optionally bent by the coefficients. tc2Parameters formats the coefficients for sending.
 */
#include "TemperatureCalibrationMath.h"

#include <QStringList>

#include <climits>
#include <cmath>

namespace TemperatureCalibration {

namespace {
// An inclusive range: steps(-55, 155, 5) gives 43 values, one for each of set B's 43 resistances,
// and steps(-55, 125, 5) gives set C's 37.
QVector<int> steps(int from, int to, int step)
{
    QVector<int> v;
    for (int t = from; t <= to; t += step)
        v.append(t);
    return v;
}
} // namespace

// The tables are the firmware's, copied as they are (set B repeats 27233 Ω
// at 55 and 60 °C).
const CurveSet& curveSetA()
{
    // Built once on first use; every caller gets a reference to the same object for the rest of
    // the program.
    static const CurveSet set{
        {-40, -30, -20, -10, 0, 5, 10, 20, 25, 30, 40, 50, 60, 70, 80, 90, 110, 130, 150},
        {3974110, 1822600, 1020550, 575201, 337600, 261622, 204500, 126197, 100000, 79614, 51153, 33365, 22267,
         15086, 10406, 7308, 3804, 2443, 2200},
        {996, 973, 934, 874, 791, 741, 687, 571, 512, 454, 349, 267, 192, 141, 103, 76, 42, 24, 14},
        100000.0};
    return set;
}

const CurveSet& curveSetB()
{
    static const CurveSet set{
        steps(-55, 155, 5),
        {15985700, 9519670, 6010780, 3974110, 2724720, 1922600, 1388000, 1020550, 761563, 575201, 438812,
         337600, 261622, 204500, 160044, 126197, 100000, 79614, 63674, 51153, 41276, 33365, 27233, 27233,
         18287, 15086, 12501, 10406, 8701, 7308, 6166, 5226, 4449, 3804, 3268, 2819, 2443, 2043, 1643, 1243,
         843, 443, 400},
        {1012, 1008, 1002, 993, 983, 968, 950, 927, 900, 866, 827, 783, 734, 681, 625, 568, 512, 456, 404, 356,
         311, 271, 235, 204, 176, 153, 132, 114, 99, 86, 75, 65, 57, 50, 44, 38, 34, 30, 26, 23, 21, 19, 17},
        100000.0};
    return set;
}

const CurveSet& curveSetC()
{
    static const CurveSet set{
        steps(-55, 125, 5),
        {1104010, 770849, 542972, 385921, 276807, 200363, 146350, 107856, 80188, 60131, 45470, 34665, 26636,
         20690, 16088, 12640, 10000, 7964, 6383, 5148, 4177, 3410, 2797, 2308, 1914, 1595, 1336, 1124, 950, 806,
         687, 588, 505, 435, 376, 327, 285},
        {1015, 1011, 1005, 998, 988, 975, 959, 937, 910, 878, 839, 795, 744, 690, 631, 572, 512, 454, 399, 348,
         302, 260, 224, 192, 165, 141, 121, 103, 89, 76, 66, 57, 49, 43, 37, 32, 28},
        10000.0};
    return set;
}

const CurveSet& curveSetForModule(int index)
{
    // Indices 1 and 5 select set B and index 7 selects set C. Every other index, including -1 from
    // an empty combo, selects set A.
    switch (index) {
    case 1:
    case 5:
        return curveSetB();
    case 7:
        return curveSetC();
    default:
        return curveSetA();
    }
}

QStringList moduleNames()
{
    return {QStringLiteral("TJ730"), QStringLiteral("TJ731"), QStringLiteral("TJ741"), QStringLiteral("TJ751"),
            QStringLiteral("TJ771"), QStringLiteral("TJ791"), QStringLiteral("TJ820"), QStringLiteral("UTJ730")};
}

double adcPosition(double resistance, double pullUp)
{
    const double sum = resistance + pullUp;
    if (sum == 0.0)
        return 0.0;
    // Example: R = 100000 with P = 100000 gives 1024 * 0.5 = 512, which is set A's ADC code at 25
    // °C.
    const double x = 1024.0 * resistance / sum;
    // 1024 R overflows for a resistance near the largest double.
    return std::isfinite(x) ? x : 1024.0 * (resistance / sum);
}

int truncToInt(double x)
{
    // Typed text can be anything a double holds: held at int's ends, and
    // "nan" counts as 0, rather than an undefined conversion.
    if (std::isnan(x))
        return 0;
    // The limits are checked before converting, so the int cast below only ever sees values inside
    // int's range.
    if (x >= double(INT_MAX))
        return INT_MAX;
    if (x <= double(INT_MIN))
        return INT_MIN;
    return int(std::trunc(x));
}

int roundHalfUp(double x)
{
    // The negative branch mirrors the positive one, so halves go away from zero: 2.5 gives 3 and
    // -2.5 gives -3.
    return x >= 0 ? truncToInt(x + 0.5) : -truncToInt(-x + 0.5);
}

bool curveValue(const QVector<double>& keys, const QVector<int>& temperatures, int index, bool current,
                const Coefficients& c, int* value)
{
    const int n = keys.size();
    // A segment needs at least two keys, and each key needs a temperature; extra temperatures are
    // ignored.
    if (index < 0 || index >= n || n < 2 || temperatures.size() < n)
        return false;
    // Keys outside 10..1015 are pinned rather than interpolated: a rounded key of 9 or less
    // reports 155 °C, and one above 1015 reports -100 °C.
    const int a = roundHalfUp(keys.at(index));
    if (a <= 9) {
        *value = 155;
        return true;
    }
    if (a > 1015) {
        *value = -100;
        return true;
    }
    // Keys fall from cold to hot, so the search takes the first key at or below a. If no key
    // qualifies, the last segment n-2..n-1 is used. The comparisons use truncated keys, while a is
    // rounded.
    int lo = n - 2;
    int hi = n - 1;
    if (a >= truncToInt(keys.at(0))) {
        lo = 0;
        hi = 1;
    } else {
        for (int j = 1; j < n; ++j) {
            if (a >= truncToInt(keys.at(j))) {
                lo = j - 1;
                hi = j;
                break;
            }
        }
    }
    const long long xLo = roundHalfUp(keys.at(lo));
    const long long xHi = roundHalfUp(keys.at(hi));
    if (xLo == xHi)
        return false;
    // The temperature is taken at the segment's midpoint, not at the key itself. Example, set A
    // index 0: xLo = 996, xHi = 973, mid = 984, so t = (11 * -40 + 12 * -30) / -23 = -800 / -23 =
    // 34 in 64-bit integer division, which truncates toward zero.
    const long long mid = (xLo + xHi) / 2;
    const long long tLo = temperatures.at(lo);
    const long long tHi = temperatures.at(hi);
    long long t = 0;
    // Beta scales xLo and gamma scales mid, both in thousandths, and delta adds whole degrees.
    // With the defaults 1000, 1000 and 0, this reduces to the plain formula below.
    if (current)
        t = ((mid - xHi) * tLo + (c.beta * xLo / 1000 - c.gamma * mid / 1000) * tHi) / (xLo - xHi) + c.delta;
    else
        t = ((mid - xHi) * tLo + (xLo - mid) * tHi) / (xLo - xHi);
    *value = int(t > 154 ? 154 : t);
    return true;
}

QString tc2Parameters(unsigned moduleId, const Coefficients& c)
{
    // Each field keeps only its low byte. Example: module 0 with the defaults gives
    // "0000,00,00,00", beta 1150 gives "96", and delta -1 gives "FF".
    return QString::asprintf("%04X,%02X,%02X,%02X", moduleId, unsigned(c.beta - 1000) & 0xFF,
                             unsigned(c.gamma - 1000) & 0xFF, unsigned(c.delta) & 0xFF);
}

} // namespace TemperatureCalibration
