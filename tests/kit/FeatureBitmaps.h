#pragma once

// The unit's feature bitmap for tests: the one double of FeatureBitmapSource,
// and the bitmap a real protocol handler read from a unit.
#include "FeatureSupportTable.h"
#include "Y5ProtocolHandler.h"

#include <QSet>
#include <QVector>

#include <initializer_list>

namespace testkit {

// The words of a bitmap reporting exactly these features (a unit sends 8).
inline QList<quint32> featureWords(const QSet<int>& ids, int wordCount = 8)
{
    QList<quint32> words;
    for (int i = 0; i < wordCount; ++i)
        words << 0u;
    for (int f : ids)
        if (f >= 0 && f / 32 < wordCount)
            words[f / 32] |= 1u << (f % 32);
    return words;
}

// A unit that reports the features named (or all of them, or the raw words
// given). `valid` false is a unit that has not sent its bitmap yet;
// `wordCount` is how many words it sent.
struct FeatureBitmap : FeatureBitmapSource
{
    bool valid = true;
    bool all = false;
    QSet<int> features;
    QVector<uint32_t> words; // when set, these words and no others
    int wordCount = 8;

    FeatureBitmap() = default;
    FeatureBitmap(std::initializer_list<int> ids) : features(ids) {}

    // The words a unit sent: none is a unit without a bitmap.
    void setWords(const QList<quint32>& sent)
    {
        words = QVector<uint32_t>(sent.begin(), sent.end());
        valid = !words.isEmpty();
    }
    // A bitmap of 8 words reporting exactly these features.
    void report(const QList<int>& ids)
    {
        words.clear();
        all = false;
        features = QSet<int>(ids.begin(), ids.end());
        valid = true;
    }

    bool isFeatureBitmapValid() const override { return valid; }
    bool featureBitmapWord(int index, uint32_t* word) const override
    {
        if (!valid || index < 0)
            return false;
        if (!words.isEmpty()) {
            if (index >= words.size())
                return false;
            *word = words.at(index);
            return true;
        }
        if (index >= wordCount)
            return false;
        *word = all ? 0xFFFFFFFFu : featureWords(features, wordCount).at(index);
        return true;
    }
};

// The bitmap as the protocol handler read it from the (emulated) unit.
class HandlerBitmap : public FeatureBitmapSource
{
public:
    explicit HandlerBitmap(const Y5ProtocolHandler& handler) : m_handler(handler) {}
    bool isFeatureBitmapValid() const override { return m_handler.isFeatureBitmapValid(); }
    bool featureBitmapWord(int index, uint32_t* word) const override { return m_handler.featureBitmapWord(index, word); }

private:
    const Y5ProtocolHandler& m_handler;
};

} // namespace testkit
