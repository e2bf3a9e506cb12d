/*
 * Defines the value encodings of limit parameters and builds limit blocks for one group. The
 * constructor makes the group through the page and keeps its grid. beginBlock then nests a fresh
 * block grid at the next row of that grid, and addLabel, addFlag and addEditor place widgets into
 * the current block, so beginBlock must be called before any of them. Each widget is registered
 * with the page under a feature, and m_last keeps the parameter made last so callers can adjust
 * it.
 */
#include "LimitBlock.h"

#include "ConfigPage.h"
#include "ConfigParam.h"
#include "ParamConversion.h"
#include "SignalWindowTab.h"
#include "Tip.h"
#include "WidgetFold.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

using ParamConversion::Plain;
using ParamConversion::Real;

namespace LimitEncodings {
// Going by the header notes, the shown value is (raw + offset) × scale: raw 0 shows 2.00 V and raw
// 255 shows 4.55 V, the minimum and maximum given here.
const LimitEncoding CellVoltage{200, 0.01, Real, 2.00, 4.55, "V", true};
const LimitEncoding LowTemperature{-100, 1.0, Plain, -100.0, 155.0, "°C", false};
const LimitEncoding HighTemperature{-100, 1.0, Plain, 20.0, 155.0, "°C", false};
// A byte in tenths tops out at 255 × 0.1 = 25.5 s, while the deactivation delay, in whole seconds,
// tops out at 255 s.
const LimitEncoding ActivationDelay{0, 0.1, Plain, 0.0, 25.5, "s", false};
const LimitEncoding DeactivationDelay{0, 1.0, Plain, 0.0, 255.0, "s", false};
// 3200.0 A in tenths is raw 32000, which fits a 16-bit value. ReductionCurrent uses the same
// encoding capped at 1600.0 A.
const LimitEncoding Current{0, 0.1, Real, 0.1, 3200.0, "A", true};
const LimitEncoding ReductionCurrent{0, 0.1, Real, 0.1, 1600.0, "A", true};
// 42949672.95 is 4294967295 × 0.01, the largest 32-bit raw value.
const LimitEncoding PackVoltage{0, 0.01, Real, 2.00, 42949672.95, "V", true};
const LimitEncoding CellDeviation{0, 0.01, Real, 0.00, 1.50, "V", true};
const LimitEncoding PackDeviation{0, 0.01, Real, 0.00, 42949672.95, "V", true};
const LimitEncoding WireCount{0, 1.0, Plain, 1.0, 8160.0, "Wire(s)", true};
const LimitEncoding RestoreDuration{0, 1.0, Plain, 0.0, 254.0, "s", false};
} // namespace LimitEncodings

namespace {

constexpr int kTipPlacement = 0;
constexpr int kTipDelayMs = 200;
constexpr int kTipLifeMs = 10000;
constexpr int kTipMode = 0; // kept while the target hides

QString unitText(const LimitEncoding& e)
{
    return e.translateUnit ? ConfigPage::tr(e.unit) : QString::fromUtf8(e.unit);
}

} // namespace

QString limitTip(const LimitBlockDecl& decl, const QString& composed)
{
    if (decl.tip && *decl.tip)
        return ConfigPage::tr(decl.tip);
    const QString below = ConfigPage::tr("below");
    const QString above = ConfigPage::tr("above");
    // Example: with composed "Active when %1 goes %2 the limit, released when it goes %3" and
    // below true, the text reads "goes below" and then "goes above". With below false, the two
    // words swap.
    return composed.arg(ConfigPage::tr(decl.subject), decl.below ? below : above, decl.below ? above : below);
}

const QVector<int>& LimitBlockBuilder::standardColumnWidths()
{
    // These are the minimum widths of columns 0 to 6. Column 7, where the delay units go, keeps
    // its natural width.
    static const QVector<int> widths{160, 25, 75, 47, 25, 70, 47};
    return widths;
}

LimitBlockBuilder::LimitBlockBuilder(ConfigPage* page, const QString& title, int editorWidth)
    : m_page(page)
    , m_editorWidth(editorWidth)
{
    // createParamGroup also hands back the group's grid, which every block is added to.
    m_group = page->createParamGroup(title, &m_groupGrid);
    m_groupGrid->setVerticalSpacing(7);
}

QGridLayout* LimitBlockBuilder::beginBlock(const QVector<int>& columnWidths)
{
    m_block = new QGridLayout;
    // m_blocks++ puts block k at row k, column 1. The previous block grid stays in the group grid;
    // only m_block moves on to the new one.
    m_groupGrid->addLayout(m_block, m_blocks++, 1);
    // A width of 0 or less leaves that column unset; for example, {160, 0, 75} sets only columns 0
    // and 2.
    for (int c = 0; c < columnWidths.size(); ++c)
        if (columnWidths.at(c) > 0)
            m_block->setColumnMinimumWidth(c, columnWidths.at(c));
    m_block->setVerticalSpacing(1);
    return m_block;
}

QLabel* LimitBlockBuilder::addLabel(const QString& text, int feature, int row, int column, Qt::Alignment alignment)
{
    auto* label = new QLabel(text);
    m_page->registerFeatureWidget(label, feature, 0);
    m_block->addWidget(label, row, column, alignment);
    return label;
}

QCheckBox* LimitBlockBuilder::addFlag(const char* name, int word, uint32_t mask, int paramFeature, int feature,
                                      const QString& tipText, int width, int row, int column,
                                      Qt::Alignment alignment)
{
    ConfigParam* param = nullptr;
    QWidget* widget = m_page->createParamWidget(QString::fromUtf8(name), ParamConversion::CheckBox, word,
                                                Plain, -1, 1, 0, 1.0, &param, paramFeature, false, 0,
                                                0xFFFFFFFFu);
    param->bitMask = mask;
    new Tip(widget, tipText, kTipPlacement, kTipDelayMs, kTipLifeMs, kTipMode);
    widget->setFixedWidth(width);
    m_page->registerFeatureWidget(widget, feature, 0);
    m_block->addWidget(widget, row, column, alignment);
    // m_last points at this flag's parameter until the next addFlag or addEditor call.
    m_last = param;
    return static_cast<QCheckBox*>(widget);
}

QLineEdit* LimitBlockBuilder::addEditor(const LimitParam& p, int feature, const QString& fixedText, int row,
                                        int labelColumn, int editorColumn, int unitColumn, int width,
                                        Qt::Alignment alignment)
{
    // Every LimitParam passed here must carry an encoding. addLimits checks the name only for the
    // thresholds, never for the delays.
    const LimitEncoding& e = *p.encoding;
    ConfigParam* param = nullptr;
    QWidget* widget = m_page->createParamWidget(QString::fromUtf8(p.name), ParamConversion::LineEdit, p.id,
                                                e.valueType, e.minimum, e.maximum, e.offset, e.scale, &param,
                                                feature, false, 0, 0xFFFFFFFFu);
    widget->setFixedWidth(width > 0 ? width : m_editorWidth);
    // The fixed text, the editor and the unit share one feature, so all three show and hide
    // together.
    addLabel(fixedText, feature, row, labelColumn);
    m_page->registerFeatureWidget(widget, feature, 0);
    m_block->addWidget(widget, row, editorColumn, alignment);
    addLabel(unitText(e), feature, row, unitColumn);
    m_last = param;
    return static_cast<QLineEdit*>(widget);
}

QGridLayout* LimitBlockBuilder::addBlock(const LimitBlockDecl& decl, const QString& tipText)
{
    beginBlock();
    const int f = decl.feature;
    addLabel(ConfigPage::tr(decl.caption), f, 0, 0);
    // The flag sits in column 1 of row 0, beside the caption. Without checkBoxLeft it keeps the
    // grid's default alignment.
    addFlag(decl.flagName, decl.flagWord, decl.flagMask, f, f, tipText, decl.checkBoxWidth, 0, 1,
            decl.checkBoxLeft ? Qt::AlignLeft : Qt::Alignment());
    addLimits(decl);
    return m_block;
}

void LimitBlockBuilder::addLimits(const LimitBlockDecl& decl)
{
    const int f = decl.feature;
    const QString activateAt = ConfigPage::tr("Activate at:");
    const QString deactivateAt = ConfigPage::tr("Deactivate at:");
    const QString actDelay = ConfigPage::tr("Act. delay:");
    const QString deactDelay = ConfigPage::tr("Deact. delay:");
    switch (decl.layout) {
    case LimitBlockDecl::Standard:
        // In the Standard layout a threshold with a null name leaves its cells empty, while both
        // delays are always added.
        if (decl.activation.name)
            addEditor(decl.activation, f, activateAt, 0, 2, 3, 4);
        addEditor(decl.activationDelay, f, actDelay, 0, 5, 6, 7);
        if (decl.deactivation.name)
            addEditor(decl.deactivation, f, deactivateAt, 1, 2, 3, 4);
        addEditor(decl.deactivationDelay, f, deactDelay, 1, 5, 6, 7);
        break;
    case LimitBlockDecl::DelaysSideBySide:
        addEditor(decl.activationDelay, f, actDelay, 0, 2, 3, 4);
        addEditor(decl.deactivationDelay, f, deactDelay, 0, 5, 6, 7);
        break;
    case LimitBlockDecl::DelaysStacked:
        addEditor(decl.activationDelay, f, actDelay, 0, 5, 6, 7);
        addEditor(decl.deactivationDelay, f, deactDelay, 1, 5, 6, 7);
        break;
    }
}
