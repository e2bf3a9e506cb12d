// The unit's feature bitmap: the "FP1" request and reply.
#include "Communicator.h"
#include "DebugLevels.h"
#include "UnitQuestions.h"
#include "Y5ProtocolHandler.h"

#include <cstdio>

QString Y5ProtocolHandler::unsupportedFirmwareText() const
{
    return QStringLiteral("The connected version of BMS firmware is not<br>fully supported by the current Dadevoz "
                          "Arezi.<br>Therefore some features might not work.<br>Please check "
                          "<a href=\"https://www.example.com/support\">www.example.com/support</a>"
                          " website for a<br>newer Dadevoz Arezi version.");
}

void Y5ProtocolHandler::showUnsupportedMessageOnce()
{
    // Said once a session: the beliefs tell it only once.
    emit sigCreateInfoMessageBox(unsupportedFirmwareText());
}

void Y5ProtocolHandler::requestFP1()
{
    Communicator* c = communicator_;
    if (!c)
        return;
    const QString name = sentenceNames.at(10) + QLatin1Char(',');
    sendSentence(name, QStringLiteral("?"), 20);
    for (int pass = 0; pass < 3; ++pass) {
        if (!sleepUnlessStopped(timing_.featurePassWaitMs))
            return;
        const quint64 doubts = unit_.doubts(UnitQuestions::Kind::Features);
        // The answer fills the unit's bitmap as it is read; the rest of what
        // came meanwhile is no part of the link yet.
        c->readIntoBuffer();
        QString s;
        while (getSentence(s)) {
        }
        // Two replies that differ: the reception has asked again, and the
        // next pass waits for that answer.
        if (unit_.doubts(UnitQuestions::Kind::Features) != doubts)
            continue;
        if (isFeatureBitmapValid())
            return;
        sendSentence(name, QStringLiteral("?"), 20);
    }
}

