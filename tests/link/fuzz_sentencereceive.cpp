// Bytes in any chunking -> lines -> check -> queue. The first byte of each
// chunk header picks its length, so the fuzzer explores every split.
#include "FeedTransport.h"
#include "Y5ProtocolHandler.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    muteLogOnce();

    FeedTransport t;
    Y5ProtocolHandler h(&t);
    QObject::connect(&t, &CommunicatorBase::sigDataReceived, &h, &Y5ProtocolHandler::slotDataReceived,
                     Qt::DirectConnection);
    t.linked = size > 0 && (data[0] & 1);
    size_t pos = size > 0 ? 1 : 0;
    QByteArray fed;
    while (pos < size) {
        size_t len = size_t(data[pos]) * 8 + 1;
        ++pos;
        len = std::min(len, size - pos);
        fed.append(reinterpret_cast<const char*>(data + pos), int(len));
        t.feedRaw(reinterpret_cast<const char*>(data + pos), len);
        pos += len;
        if (t.nBytesInDataBuffer_ < 0 || t.nBytesInDataBuffer_ > Communicator::DATA_BUF_LEN - 1)
            __builtin_trap();
    }
    // The input as its lines' text reads: control bytes other than the line
    // ends are no part of it.
    QString fedText;
    for (const QChar ch : QString::fromLatin1(fed.constData(), fed.size()))
        if (ch == QLatin1Char('\r') || ch == QLatin1Char('\n') || ch.category() != QChar::Other_Control)
            fedText.append(ch);
    QString s;
    while (h.getSentence(s)) {
        // Every queued line came whole from the input, with a check suffix
        // that holds, fits the receive buffer and holds no control byte.
        if (s.size() > 1020)
            __builtin_trap();
        for (const QChar ch : s)
            if (ch.category() == QChar::Other_Control)
                __builtin_trap();
        const int at = fedText.indexOf(s + QLatin1Char(','));
        if (at < 0)
            __builtin_trap();
        if (at + s.size() + 3 > fedText.size())
            __builtin_trap();
    }
    // Only probe answers are ever written by the receive path.
    for (char c : t.written)
        if (c != '#')
            __builtin_trap();
    return 0;
}
