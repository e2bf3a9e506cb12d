// Any reply text -> the feature-bitmap parser, and the reception's checks of
// a line the unit sends while a login and a challenge are awaited.
#include "Crc8.h"
#include "FeedTransport.h"
#include "UnitLines.h"
#include "UnitQuestions.h"
#include "Y5ProtocolHandler.h"

#include <algorithm>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    muteLogOnce();

    FeedTransport t;
    Y5ProtocolHandler h(&t);
    QObject::connect(&t, &CommunicatorBase::sigDataReceived, &h, &Y5ProtocolHandler::slotDataReceived,
                     Qt::DirectConnection);
    qint64 now = 100000;
    h.setClock([&now] { return now; });
    t.linked = true;
    // Two replies in one session, each the answer to its question: the
    // second may be longer or shorter.
    const QString all = QString::fromLatin1(reinterpret_cast<const char*>(data), int(size));
    const int cut = all.indexOf(QLatin1Char('\n'));
    const QString first = cut < 0 ? all : all.left(cut);
    const QString second = cut < 0 ? QString() : all.mid(cut + 1);
    for (const QString& reply : {first, second}) {
        if (reply.isEmpty())
            continue;
        h.sendSentence(QStringLiteral("FP1,"), QStringLiteral("?"));
        t.feed(frameSentence(QStringLiteral("FP1,"), reply));
        now += UnitQuestions::kAnswerLimitMs + 1;
        const int words = h.featureBitmapWordCount();
        if (words > 255 || (h.isFeatureBitmapValid() && words < 4))
            __builtin_trap();
        uint32_t w = 0;
        if (words > 0 && !h.featureBitmapWord(words - 1, &w))
            __builtin_trap();
        if (h.featureBitmapWord(words, &w))
            __builtin_trap();

        // One line of the unit, read while its login and a challenge are
        // awaited: a challenge it carries reaches the wait.
        FeedTransport line;
        Y5ProtocolHandler r(&line);
        QObject::connect(&line, &CommunicatorBase::sigDataReceived, &r, &Y5ProtocolHandler::slotDataReceived,
                         Qt::DirectConnection);
        r.awaitLogin();
        r.awaitChallenge();
        r.sendPasswordQuery(0);
        r.sendSentence(QStringLiteral("CM2,"), QStringLiteral("?"));
        line.feed(frameSentence(reply, QString()));
        const bool plain =
            std::none_of(reply.begin(), reply.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() >= 0x7F; });
        if (plain && r.isWaitingForChallenge() && !unitlines::challengeOf(reply).isEmpty())
            __builtin_trap();
    }
    return 0;
}
