#include "SplitterSetUp.h"

#include "ConfigModeOwner.h"
#include "canConfig.h"

#include <QCoreApplication>

namespace {

// The page's texts, translated as its own.
QString pageText(const char* text)
{
    return QCoreApplication::translate("ConfigPage", text);
}

const char* const kResultTexts[] = {
    QT_TRANSLATE_NOOP("ConfigPage", "CAN Splitter configuration finished."),
    QT_TRANSLATE_NOOP("ConfigPage", "CAN Splitter not found."),
    QT_TRANSLATE_NOOP("ConfigPage", "Error entering config mode to configure CAN Splitter. Please try again."),
    QT_TRANSLATE_NOOP("ConfigPage", "Error sending parameter to CAN Splitter. Please try again."),
    QT_TRANSLATE_NOOP("ConfigPage", "Error sending not existing parameter to CAN Splitter. Please try again."),
    QT_TRANSLATE_NOOP("ConfigPage", "Error leaving BMS configuration mode .Please try again."),
    QT_TRANSLATE_NOOP("ConfigPage", "CAN Splitter configuration error. Please try again."),
    QT_TRANSLATE_NOOP("ConfigPage", "CAN Splitter configuration has failed: the link to the BMS was lost.\nNothing "
                                    "more was sent to the CAN Splitter. Connect the BMS again and retry."),
    QT_TRANSLATE_NOOP("ConfigPage", "CAN Splitter configuration has failed: the BMS restarted.\nNothing more was "
                                    "sent to the CAN Splitter. Please retry."),
};

} // namespace

void SplitterSetUp::commit()
{
    const QList<SplitterValue> values = m_view->splitterValues();
    if (values.isEmpty()) {
        m_view->showBox(pageText(QT_TRANSLATE_NOOP("ConfigPage", "The configuration has not been read from the BMS "
                                                                 "yet.\nLoad it before committing it to the CAN "
                                                                 "Splitter.")),
                        false);
        return;
    }
    // Its mode requests would wait behind that job: not asked, nothing sent.
    if (refusedForRunner())
        return;
    if (!m_view->confirmConfigMode())
        return;

    m_view->setBusyCursor(true);
    // A start that fails reports a general result on its way out; the user
    // gets one box naming the cause instead of that one and then another.
    int heard = -1;
    int* const outer = m_heardBy;
    m_heardBy = &heard;
    const bool started = m_starter && m_starter(values);
    m_heardBy = outer;
    // The link went, or the unit started again, while its mode was asked
    // for: said as such, with what became of the mode.
    if (started || heard == SplitterLinkLost || heard == SplitterUnitRestarted) {
        if (heard >= 0)
            finished(heard);
        return;
    }
    // No job, so no result will come to end the wait. A result heard means
    // the job was tried and the unit's configuration mode could not be
    // entered; none means it was not tried, another CAN job being under way
    // or another service holding that mode.
    m_view->setBusyCursor(false);
    const ConfigModeOwner::Holder other = ConfigModeOwner::heldAgainst(ConfigModeOwner::CanJobs);
    if (heard < 0 && other == ConfigModeOwner::Nobody && refusedForRunner())
        return;
    const QString text =
        heard >= 0 ? pageText(QT_TRANSLATE_NOOP("ConfigPage", "Error entering BMS configuration mode. Please try again."))
        : other != ConfigModeOwner::Nobody
            ? ConfigModeOwner::refusalText(other)
            : pageText(QT_TRANSLATE_NOOP("ConfigPage",
                                         "Another CAN operation is running. Please try again when it has finished."));
    m_view->showBox(text, false);
}

bool SplitterSetUp::refusedForRunner()
{
    const QString busy = m_runnerBusy ? m_runnerBusy() : QString();
    if (busy.isEmpty())
        return false;
    m_view->showBox(pageText(QT_TRANSLATE_NOOP("ConfigPage", "CAN Splitter configuration has failed."))
                        + QLatin1Char('\n') + busy,
                    false);
    return true;
}

void SplitterSetUp::finished(int result)
{
    if (m_heardBy) {
        *m_heardBy = result;
        return;
    }
    const int count = int(sizeof(kResultTexts) / sizeof(kResultTexts[0]));
    QString text = result >= 0 && result < count ? pageText(kResultTexts[result]) : QString();
    // How far it came, and what it left in which mode until when.
    const QString modeLeft = m_modeLeft ? m_modeLeft() : QString();
    if (!modeLeft.isEmpty())
        text += QLatin1Char('\n') + modeLeft;
    m_view->showBox(text, true);
    m_view->setBusyCursor(false);
}
