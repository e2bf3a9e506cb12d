/*
 * Turns sentences that never reached the unit into the action names the user clicked, and builds
 * the message about them. userActionOfSentence looks a sentence up in a fixed table by its name,
 * or by its name and first field; CF2 parameter writes are named through the caller's lookup.
 * notSentMessage first folds many point values of one curve into a single count, then quotes one
 * action or lists up to ten, and ends with the reason.
 */
#include "NotSentActions.h"

#include <QCoreApplication>
#include <QMap>
#include <QRegularExpression>

namespace {

// Uses the same context as the QT_TRANSLATE_NOOP entries, so the table's texts find their
// translations.
QString tr(const char* text)
{
    return QCoreApplication::translate("NotSentActions", text);
}

struct Action
{
    // Matched either against the name alone or against the name, a comma and the first field; the
    // first entry in table order that matches wins.
    const char* sentence; // the name, or the name and its whole first field
    const char* action;
};

// The buttons and dialogs that send these, in the words the user clicked.
const Action kActions[] = {
    {"CM1,1", QT_TRANSLATE_NOOP("NotSentActions", "Enter Maintenance Mode")},
    {"CM1,2", QT_TRANSLATE_NOOP("NotSentActions", "Disable Charging")},
    {"CM1,0", QT_TRANSLATE_NOOP("NotSentActions", "Leave the configuration mode")},
    {"PW1,", QT_TRANSLATE_NOOP("NotSentActions", "Logout")},
    {"PW1", QT_TRANSLATE_NOOP("NotSentActions", "Login")},
    {"PW2", QT_TRANSLATE_NOOP("NotSentActions", "Set password")},
    {"RS1", QT_TRANSLATE_NOOP("NotSentActions", "Reset BMS")},
    {"FD1", QT_TRANSLATE_NOOP("NotSentActions", "Defaults (restore factory defaults)")},
    {"TC1", QT_TRANSLATE_NOOP("NotSentActions", "Calibrate Cells Temperature")},
    {"TC2", QT_TRANSLATE_NOOP("NotSentActions", "Calibrate External Temperature")},
    {"SC1", QT_TRANSLATE_NOOP("NotSentActions", "Set State of Charge")},
    {"TD1", QT_TRANSLATE_NOOP("NotSentActions", "Set Date and Time of BMS")},
    {"SN1", QT_TRANSLATE_NOOP("NotSentActions", "Set Serial Number")},
    {"CI1", QT_TRANSLATE_NOOP("NotSentActions", "Set Customer/Feature Set ID")},
    {"SS1,c", QT_TRANSLATE_NOOP("NotSentActions", "Clear Statistics")},
    {"LG1,c", QT_TRANSLATE_NOOP("NotSentActions", "Clear Events Log")},
    {"SS1", QT_TRANSLATE_NOOP("NotSentActions", "Import Statistics")},
    {"SS2", QT_TRANSLATE_NOOP("NotSentActions", "Import Statistics")},
    {"SR1", QT_TRANSLATE_NOOP("NotSentActions", "Import Statistics")},
    {"SR2", QT_TRANSLATE_NOOP("NotSentActions", "Import Statistics")},
    {"TST1", QT_TRANSLATE_NOOP("NotSentActions", "Start Tests")},
    {"RC1", QT_TRANSLATE_NOOP("NotSentActions", "Reset Current to 0")},
    {"RC2", QT_TRANSLATE_NOOP("NotSentActions", "Compensate current")},
    {"ID1", QT_TRANSLATE_NOOP("NotSentActions", "Set Battery ID")},
};

// New values of more than this many points of one curve are counted.
constexpr int kNamedPoints = 3;

// The new values of many points of one curve ("point 9 of the SOC-OCV
// curve", and where the window shows it) as one line, where the first of
// them stood.
QStringList sumPoints(const QStringList& actions)
{
    // Splitting the translated text at its placeholder gives the words before and after it, so the
    // pattern follows whatever the translation says.
    const QStringList around = tr("The new value of %1").split(QLatin1String("%1"));
    // The capture runs from the curve's name through its closing quote and the quote-free text
    // after it. For one line the key is, for example, SOC-OCV curve" plus where the window shows
    // it.
    const QRegularExpression point(QLatin1Char('^') + QRegularExpression::escape(around.value(0))
                                   + QLatin1String("\"point \\d+ of ([^\"]+\"[^\"]*)")
                                   + QRegularExpression::escape(around.value(1)) + QLatin1Char('$'));
    // First pass: how many point lines each curve has.
    QMap<QString, int> perCurve;
    for (const QString& a : actions) {
        const QRegularExpressionMatch m = point.match(a);
        if (m.hasMatch())
            ++perCurve[m.captured(1)];
    }
    QStringList summed;
    for (const QString& a : actions) {
        const QRegularExpressionMatch m = point.match(a);
        const int count = m.hasMatch() ? perCurve.value(m.captured(1)) : 0;
        // A curve with one to three point lines keeps each of them. A curve with more gets one
        // count line where its first point stood, and -1 then drops its later lines. For example,
        // five points of one curve become one line, "The new values of 5 points of ...".
        if (!m.hasMatch() || (count >= 0 && count <= kNamedPoints)) {
            summed << a;
        } else if (count > 0) {
            QString curve = m.captured(1);
            curve.remove(QLatin1Char('"'));
            summed << tr("The new values of %1 points of %2").arg(count).arg(curve);
            perCurve[m.captured(1)] = -1; // said
        }
    }
    return summed;
}

} // namespace

QString userActionOfSentence(const QString& sentence, const std::function<QString(int id)>& nameOf)
{
    const QStringList fields = sentence.split(QLatin1Char(','));
    const QString name = fields.value(0);
    // Field 1 is the parameter id in hexadecimal, so "CF2,1A,5" looks up id 26. With no lookup, or
    // an empty name, the raw field is shown: "The new value of parameter 1A".
    if (name == QLatin1String("CF2") && fields.size() > 2) {
        bool ok = false;
        const int id = fields.at(1).toInt(&ok, 16);
        const QString shown = ok && nameOf ? nameOf(id) : QString();
        return shown.isEmpty() ? tr("The new value of parameter %1").arg(fields.at(1))
                               : tr("The new value of %1").arg(shown);
    }
    const QString withField = name + QLatin1Char(',') + fields.value(1);
    for (const Action& a : kActions) {
        const QLatin1String key(a.sentence);
        // Order makes the first-field keys work. "PW1," (empty first field) is Logout, while
        // "PW1,***" fails that key and falls to "PW1", Login. Likewise "SS1,c" is Clear Statistics
        // and any other SS1 is Import Statistics.
        if (key == name || (fields.size() > 1 && key == withField))
            return tr(a.action);
    }
    // Any sentence not in the table is named by its sentence name.
    return tr("The sentence %1").arg(name);
}

QString notSentMessage(const QStringList& given, bool otherUnit)
{
    // Summed first, so the counts below are of the lines shown, not of the sentences.
    const QStringList actions = sumPoints(given);
    const QString cause = tr("The BMS held the program's output too long, the link to the BMS was lost, another "
                             "BMS answers now, or a firmware update held the port. Nothing of it was done on the "
                             "BMS");
    // No button leaves the mode: a unit that stays in it is restarted.
    const bool onlyLeave = actions == QStringList{tr("Leave the configuration mode")};
    // With another unit answering, the reason replaces the usual cause entirely.
    const QString why = otherUnit
        ? tr("The BMS it was meant for no longer answers; another one does now. Nothing of it was done on "
             "either.")
        : cause
            + (onlyLeave ? tr(": should it stay in its configuration mode once it answers again, restart it with "
                              "\"Reset BMS\".")
                         : tr(": try again once the BMS answers."));
    if (actions.size() == 1) {
        // A new value names its parameter in quotes of its own.
        const QString& action = actions.first();
        // A parameter's name already carries its own quotes and a summed count needs none; only a
        // plain action is quoted.
        const bool values = action.contains(QLatin1Char('"')) || action.startsWith(tr("The new values of"));
        const QString text = values ? tr("%1 did not reach the BMS.") : tr("\"%1\" did not reach the BMS.");
        return text.arg(action) + QLatin1Char('\n') + why;
    }
    // A lost port may give up a whole configuration file's values.
    constexpr int kNamed = 10;
    QString text = tr("These did not reach the BMS:");
    // Thirteen actions, for example, give ten lines and then "3 more".
    for (int i = 0; i < actions.size() && i < kNamed; ++i)
        text += QStringLiteral("\n- ") + actions.at(i);
    if (actions.size() > kNamed)
        text += QStringLiteral("\n- ") + tr("%1 more").arg(actions.size() - kNamed);
    return text + QLatin1Char('\n') + why;
}
