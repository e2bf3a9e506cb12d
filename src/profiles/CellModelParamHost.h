#pragma once

#include "JobRunner.h"

#include <QList>
#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <functional>

class ConfigParam;
class QWidget;

// What the cell model page needs of the configuration page: its parameter
// factory, the text of a parameter and a parameter write, and the page's
// sentence and firmware-feature services. The configuration page implements
// it (it derives from it); tests give a stand-in. GUI thread only.
class CellModelParamHost
{
public:
    virtual ~CellModelParamHost() = default;

    // The editor of a configuration parameter (unplaced, disabled until the
    // page's access rules allow it); out receives its ConfigParam.
    virtual QWidget* createParamWidget(const QString& name, int kind, int id, int valueType, double minimum,
                                       double maximum, int offset, double scale, ConfigParam** out, int featureId,
                                       bool isFloat, uint32_t hexLow, uint32_t hexHigh) = 0;
    // The same with offset 0 and a step of 10^-decimals, without a value converter.
    virtual QWidget* createParamWidgetByDecimals(const QString& name, int kind, int id, int valueType, double minimum,
                                                 double maximum, int decimals, ConfigParam** out, int featureId,
                                                 bool isFloat, uint32_t hexLow, uint32_t hexHigh) = 0;
    // Text shown by the first editor of the id; empty until a value is known.
    virtual QString paramText(int id) const = 0;
    // The word a text writes into the id, as its first editor converts it;
    // false when it would write nothing (no value read from the unit, a text
    // no number).
    virtual bool paramWord(int id, const QString& text, quint32* word) const
    {
        Q_UNUSED(id)
        Q_UNUSED(text)
        Q_UNUSED(word)
        return false;
    }
    // The job goes to the unit through the window's job runner; finished
    // hears its ledger, progress how far it got. False when another job
    // runs: nothing is sent.
    virtual bool runJob(const Job& job, JobRunner::Finished finished, JobRunner::Progress progress = {})
    {
        Q_UNUSED(job)
        Q_UNUSED(finished)
        Q_UNUSED(progress)
        return false;
    }
    // The linked unit's serial as its version reply says it; empty while
    // none is linked.
    virtual QString linkedUnitSerial() const { return QString(); }
    // Puts the text into the first editor of the id and writes it to the unit;
    // false when nothing was written (a value never read from the unit).
    virtual bool submitParamText(int id, const QString& text) = 0;
    // A sentence to the unit; no reply is awaited.
    virtual void sendSentence(const QString& name, const QString& parameters, unsigned delayMs, int timeoutMs) = 0;
    // The widget is shown only while the unit's firmware has the feature.
    virtual QWidget* registerFeatureWidget(QWidget* widget, int featureId, int mode) = 0;
    // Waits (bounded, events running) for the unit's answers to the writes
    // of these ids; those it did not confirm with the value written (it kept
    // its own, or did not answer) go to unconfirmed.
    virtual void awaitWriteAnswers(const QList<int>& ids, QList<int>* unconfirmed)
    {
        Q_UNUSED(ids)
        Q_UNUSED(unconfirmed)
    }
    // The link session now; a write's answer counts only in its own. 0: none.
    virtual quint64 linkSession() const { return 0; }
    // Runs a question (true: go on); true when it said so in the link
    // session it was asked in. Otherwise the page says why nothing follows.
    virtual bool answeredInSession(const std::function<bool()>& ask) { return ask(); }
};
