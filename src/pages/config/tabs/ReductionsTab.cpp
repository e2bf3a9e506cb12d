// The Reductions tab: each power reduction of the unit switched on or off,
// with the thresholds and delays at which the unit drives the power
// reduction output (pin function PF16) and releases it.
#include "ConfigPage.h"

#include "LimitBlock.h"
#include "TabRows.h"
#include "SignalWindowTab.h"
#include "WidgetFold.h"

using namespace LimitEncodings;
using FlagWord::W0;
using FlagWord::W1;

namespace {

using Decl = LimitBlockDecl;

// Four parameter entries follow the header fields, in this order: the activation threshold, the
// activation delay, the deactivation threshold and the deactivation delay. Each entry is a
// caption, a parameter id and the encoding used to show its value.
const Decl kLowCellVoltage{
    "Low Cell Voltage:", "BF7 Low Voltage Reduction", W0, flagBit(6), 60, "", "minimum cell voltage", true,
    {"Low Voltage", 0x0008, &CellVoltage},
    {"Low cell voltage reduction activation delay", 0x0034, &ActivationDelay},
    {"Low cell voltage reduction deactivation threshold", 0x003A, &CellVoltage},
    {"Low cell voltage reduction deactivation delay", 0x0035, &DeactivationDelay}};
// The third entry is empty, so this reduction has no deactivation threshold of its own. The tip
// text is also written out in the declaration, because the shared template in tipFor speaks of a
// "Deactivate at" threshold.
const Decl kHighDischargeCurrent{
    "High Discharge Current:", "BF8 High discharge current reduction", W0, flagBit(7), 60,
    "Activate power reduction output pin PF16 (if assigned) in case discharge current is above \"Activate "
    "at\"<br>treshold. Activation and deactivation can be delayed using \"Activation delay\" and \"Dectivation "
    "delay\" parameters.",
    "", false,
    {"Discharge Current Warning", 0x190F, &ReductionCurrent},
    {"High discharge current reduction activation delay", 0x0038, &ActivationDelay},
    {},
    {"High discharge current reduction deactivation delay", 0x0039, &DeactivationDelay}};
// Block 2: captioned by firmware range.
const Decl kHighModuleTemperature{
    "", "BF9 High Cell Temperature", W0, flagBit(8), 60, "", "maximum cell module temperature", false,
    {"Warning Temperature", 0x0015, &HighTemperature},
    {"Cell module high temperature reduction activation delay", 0x0036, &ActivationDelay},
    {"Cell module high temperature reduction deactivation threshold", 0x003B, &HighTemperature},
    {"Cell module high temperature reduction deactivation delay", 0x0037, &DeactivationDelay}};
// The flag is bit 8, the same bit number as kHighModuleTemperature, but it lives in flag word W1
// rather than W0, so the two flags do not collide.
const Decl kHighCellTemperature{
    "High Cell Temperature:", "BF41 High Cell Temperature", W1, flagBit(8), 62, "", "maximum cell temperature",
    false,
    {"Cell Warning Temperature", 0x004F, &HighTemperature},
    {"Cell high temperature reduction activation delay", 0x0051, &ActivationDelay},
    {"Cell high temperature reduction deactivation threshold", 0x0050, &HighTemperature},
    {"Cell high temperature reduction deactivation delay", 0x0052, &DeactivationDelay},
    Decl::Standard, 25};

// The template's %1, %2 and %3 are left open for limitTip, which gets the declaration alongside
// the text to fill them.
QString tipFor(const Decl& decl)
{
    return limitTip(decl,
                    ConfigPage::tr("Activate power reduction output pin PF16 (if assigned) in case %1 goes %2 "
                                   "\"Activate at\"<br>treshold. The pin is deactivated if %1 goes %3 \"Deactivate "
                                   "at\" threshold. Both activation<br>and deactivation can be delayed using "
                                   "\"Activation delay\" and \"Dectivation delay\" parameters, meaning that "
                                   "the<br>activation/deactivation condition has to persist for as long as the "
                                   "specified delay."));
}

} // namespace

SignalWindowTab* ConfigPage::createReductionsTab(QWidget* parent)
{
    // The tab is a single column holding only the reduction group.
    return makeColumnsTab(parent, {{createReductionGroup(tabEditorWidth())}}, 1);
}

QWidget* ConfigPage::createReductionGroup(int editorWidth)
{
    // Each addBlock call appends a caption, the on/off flag and the declared limits to this one
    // group, in call order. The on-screen order is therefore the order of the calls below.
    LimitBlockBuilder b(this, tr("Reduction"), editorWidth);

    b.addBlock(kLowCellVoltage, tipFor(kLowCellVoltage));
    b.addBlock(kHighDischargeCurrent, tipFor(kHighDischargeCurrent));

    // The same limits are the cell module's on later firmware, where the
    // cell's own follow in the next block.
    b.beginBlock();
    // This block is assembled by hand instead of through addBlock, because kHighModuleTemperature
    // has an empty caption. It gets two alternative captions instead, tied to 61 and 62, while the
    // flag itself stays tied to 60.
    b.addLabel(tr("High Cell Temperature:"), 61, 0, 0);
    b.addLabel(tr("High Cell Module\nTemperature:"), 62, 0, 0);
    const Decl& m = kHighModuleTemperature;
    b.addFlag(m.flagName, m.flagWord, m.flagMask, 60, 60, tipFor(m), m.checkBoxWidth, 0, 1);
    b.addLimits(m);

    // The cell temperature block comes last and is built from its declaration like the first two.
    b.addBlock(kHighCellTemperature, tipFor(kHighCellTemperature));
    return b.group();
}
