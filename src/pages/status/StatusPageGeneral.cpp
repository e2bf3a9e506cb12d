/*
 * Builds the Status page's General tab from the row groups declared in generalTabGroups().
 * createGeneralTab walks the groups in order and puts each one in a folded group box in the left
 * column, or in the right column once it reaches a right-column group. addRow turns each row
 * declaration into a status-parameter label with its caption, unit, value names and tooltip. Rows,
 * captions and folds tied to a feature or a widget group are registered with the page so they can
 * be shown or hidden later. The SOH row's three widgets are kept in members.
 */
#include "StatusPage.h"

#include "Param.h"
#include "SignalWindowTab.h"
#include "StatusRows.h"
#include "Tip.h"
#include "WidgetFold.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

// Builds one row: a status-parameter label bound to the row's sentence field, with its value names
// and tip. The row is then laid out either through addMeasureUnitLabel or as a caption in column 0
// and the value in column 1. It returns the value label. With withCaption false, no caption is
// added, so a second variant on the same grid row shows the first variant's caption.
QLabel* StatusPage::addRow(QGridLayout* grid, const StatusRowDecl& r, bool leftAligned, bool withCaption)
{
    Param* p = nullptr;
    // The cast relies on ParamWidgetKind::Label making addStatusParam return a QLabel. p receives
    // the created Param so that applyStatusNames can attach names to it.
    auto* value = static_cast<QLabel*>(addStatusParam(QString::fromUtf8(r.caption), QLatin1String(r.sentence), r.field,
                                                      r.type, r.offset, r.scale, r.decimals, ParamWidgetKind::Label,
                                                      &p));
    applyStatusNames(p, r.names);
    const QString tipText = statusTipText(r.tip);
    // statusTipText returns an empty string for a tip without an entry, StatusTip::None included,
    // so such rows get no Tip.
    if (!tipText.isEmpty())
        new Tip(value, tipText, 0, 200, 10000, 0);
    const QString label = QCoreApplication::translate("StatusPage", r.label);

    // Any non-null unit, even an empty one such as Battery ID's "", sends the whole row through
    // addMeasureUnitLabel with its feature. On that path the widget group, mode, valueOnly,
    // alignment and withCaption are not applied.
    if (r.unit) {
        addMeasureUnitLabel(grid, r.row, label, value, QString::fromUtf8(r.unit), r.feature);
        return value;
    }
    // When leftAligned is false, an empty alignment is passed and the grid's default placement
    // fills the cell.
    const Qt::Alignment align = leftAligned ? Qt::AlignLeft : Qt::Alignment();
    const bool registered = r.feature != -1;
    if (withCaption) {
        auto* caption = new QLabel(label);
        if (r.group >= 0)
            addToWidgetGroup(caption, r.group);
        // A valueOnly row registers only its value with the feature. Its caption stays
        // unregistered, so a caption shared by two variants is never hidden when one variant's
        // feature is absent.
        if (registered && !r.valueOnly)
            registerFeatureWidget(caption, r.feature, r.mode);
        grid->addWidget(caption, r.row, 0, align);
    }
    if (r.group >= 0)
        addToWidgetGroup(value, r.group);
    if (registered)
        registerFeatureWidget(value, r.feature, r.mode);
    grid->addWidget(value, r.row, 1, align);
    return value;
}

SignalWindowTab* StatusPage::createGeneralTab(QWidget* parent)
{
    auto* tab = new SignalWindowTab(parent);
    auto* outer = new QHBoxLayout;
    auto* column = new QVBoxLayout;
    bool right = false;

    // Groups come in declaration order. The first group with rightColumn closes the left column
    // with a stretch and opens the right one. Every later group lands in the right column, because
    // `right` never resets.
    for (const StatusGroupDecl& g : generalTabGroups()) {
        if (g.rightColumn && !right) {
            column->addStretch(1);
            outer->addLayout(column);
            column = new QVBoxLayout;
            right = true;
        }
        auto* grid = new QGridLayout;
        grid->setColumnStretch(0, 1);
        // Column 0 stretches for the captions, and column 1 keeps at least 140 pixels for the
        // values.
        grid->setColumnMinimumWidth(1, 140);
        auto* box = new QGroupBox(QCoreApplication::translate("StatusPage", g.title));
        box->setLayout(grid);
        auto* fold = new WidgetFold(box);
        // "Errors, Protections" and "Charging Process" are groups of their
        // own, so the folds before them never follow their features (an
        // empty "Output Pins Status" shown for the "Last Error" labels, a
        // "Time" hidden with the protection rows). These three stay shown:
        // their rows without a feature are always valid.
        const QLatin1String title(g.title);
        if (g.registerFold)
            registerFeatureGroup(fold, title == QLatin1String("Time") || title == QLatin1String("Errors, Protections") ||
                                           title == QLatin1String("Charging Process"));
        column->addWidget(fold);

        const StatusRowDecl* previous = nullptr;
        for (const StatusRowDecl& r : g.rows) {
            // Two variants of a row whose captions are never hidden share one
            // caption (two would be drawn over each other).
            const bool sharedCaption = previous && previous->valueOnly && r.valueOnly && previous->row == r.row &&
                                       qstrcmp(previous->label, r.label) == 0;
            // previous is updated before addRow, so each row is compared only with the row
            // declared just before it. Example: the two "Last Error:" rows on grid row 4 of
            // Charging Process. The first draws the caption and the second reuses it.
            previous = &r;
            QLabel* value = addRow(grid, r, g.leftAligned, !sharedCaption);
            // The match is on the exact caption "SOH", the Battery Pack row, which has a unit. Its
            // caption and unit widgets are read back from grid columns 0 and 3 and are null if
            // those cells are empty.
            if (QLatin1String(r.caption) == QLatin1String("SOH")) {
                sohLabel = value;
                QLayoutItem* caption = grid->itemAtPosition(r.row, 0);
                QLayoutItem* unit = grid->itemAtPosition(r.row, 3);
                sohCaption = caption ? caption->widget() : nullptr;
                sohUnit = unit ? unit->widget() : nullptr;
            }
        }
        // The charger-type rows appear only for their charger type.
        if (QLatin1String(g.title) == QLatin1String("Output Pins Status")) {
            // Widget groups 0, 1 and 7 hold the chargerRow rows, which were added to their groups
            // during this loop. They start hidden once the Output Pins group has been built.
            setWidgetGroupVisible(0, false);
            setWidgetGroupVisible(1, false);
            setWidgetGroupVisible(7, false);
        }
    }
    // Closes whichever column is open last, left or right.
    column->addStretch(1);
    outer->addLayout(column);
    outer->addStretch(1);
    tab->setLayout(outer);
    return tab;
}
