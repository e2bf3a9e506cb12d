// Who a version reply says answers on the port, against the unit linked: the
// unit itself, its bootloader, line noise, or another unit or version, which
// is believed only once an answer to a later query says it again.
#include "VersionReplyCheck.h"

#include <QTest>

using Verdict = VersionReplyCheck::Verdict;
Q_DECLARE_METATYPE(VersionReplyCheck::Verdict)

namespace {
// One reply in a row's sequence: the line, whether a version query was sent for it, the time it
// arrived, the time of the last query sent before it, and the verdict the checker must return.
struct Reply
{
    const char* line;
    bool asked;
    qint64 ms;
    qint64 lastQueryMs;
    Verdict verdict;
};
} // namespace
// Declared so that a whole sequence of replies fits in one data column and the checker's memory
// carries from step to step.
Q_DECLARE_METATYPE(QList<Reply>)

class TestVersionReplyCheck : public QObject
{
    Q_OBJECT
private slots:
    void replies_data();
    void replies();
};

void TestVersionReplyCheck::replies_data()
{
    QTest::addColumn<bool>("bootMode");
    QTest::addColumn<QList<Reply>>("steps");
    // Matches the Linked unit built in replies() when bootMode is false; the other lines below
    // each change one field of it.
    const char* unit = "VR1,BMS2,0001E240,2.1.4.2";
    const char* other = "VR1,BMS2,0000B002,2.1.4.2";
    const char* newer = "VR1,BMS2,0001E240,2.1.5.0";
    const char* boot = "VR1,BMS2,0001E240,boot1.0.3";
    QTest::newRow("the unit") << false << QList<Reply>{{unit, true, 0, 0, Verdict::SameUnit}};
    // The serial "1e240" is expected to be judged the same as "0001E240", so it is compared as a
    // number rather than as text.
    QTest::newRow("the unit, serial in other digits")
        << false << QList<Reply>{{"VR1,BMS2,1e240,2.1.4.2", true, 0, 0, Verdict::SameUnit}};
    // Fewer than four fields is noise, not an answer.
    QTest::newRow("noise") << false
                           << QList<Reply>{{"VR1,BMS2,0001E240", true, 0, 0, Verdict::Noise},
                                           {"VR1", true, 0, 0, Verdict::Noise}};
    // Four fields are an answer, whatever they hold.
    QTest::newRow("an empty serial or version")
        << false
        << QList<Reply>{{"VR1,BMS2,,2.1.4.2", true, 10, 0, Verdict::Doubt},
                        {"VR1,BMS2,0001E240,", true, 20, 15, Verdict::Doubt},
                        {"VR1,BMS2,0001E240,", true, 30, 25, Verdict::OtherVersion}};
    // An unasked reply from the linked unit is only noted, while a different unit or version
    // prompts asking who answers.
    QTest::newRow("unasked") << false
                             << QList<Reply>{{unit, false, 0, 0, Verdict::Unasked},
                                             {other, false, 1, 0, Verdict::AskWho},
                                             {newer, false, 2, 0, Verdict::AskWho}};
    QTest::newRow("another unit said again")
        << false << QList<Reply>{{other, true, 10, 0, Verdict::Doubt}, {other, true, 30, 20, Verdict::OtherUnit}};
    // Both replies answer the query at 5, sent before the first reply arrived, so the second is
    // not a fresh answer and the doubt stays.
    QTest::newRow("another unit twice to one query")
        << false << QList<Reply>{{other, true, 10, 5, Verdict::Doubt}, {other, true, 11, 5, Verdict::Doubt}};
    QTest::newRow("the unit in between clears the doubt")
        << false
        << QList<Reply>{{other, true, 10, 0, Verdict::Doubt}, {unit, true, 20, 15, Verdict::SameUnit},
                        {other, true, 30, 25, Verdict::Doubt}};
    QTest::newRow("another version said again")
        << false << QList<Reply>{{newer, true, 10, 0, Verdict::Doubt}, {newer, true, 30, 20, Verdict::OtherVersion}};
    QTest::newRow("bootloader after a reset") << false << QList<Reply>{{boot, true, 0, 0, Verdict::Bootloader}};
    // In a boot session the linked version is boot1.0.3, so boot1.0.4 counts as another version.
    QTest::newRow("another bootloader in a boot session")
        << true
        << QList<Reply>{{"VR1,BMS2,0001E240,boot1.0.4", true, 10, 0, Verdict::Doubt},
                        {"VR1,BMS2,0001E240,boot1.0.4", true, 30, 20, Verdict::OtherVersion}};
    QTest::newRow("another unit's bootloader")
        << false
        << QList<Reply>{{"VR1,BMS2,0000B002,boot1.0.3", true, 10, 0, Verdict::Doubt},
                        {"VR1,BMS2,0000B002,boot1.0.3", true, 30, 20, Verdict::OtherUnit}};
    QTest::newRow("an old firmware's version") << false
                                               << QList<Reply>{{"VR1,BMS2,0001E240,V2.1.4", true, 10, 0, Verdict::Doubt}};
}

void TestVersionReplyCheck::replies()
{
    QFETCH(bool, bootMode);
    QFETCH(QList<Reply>, steps);
    // One checker per row, so any doubt carries only between the steps of that row.
    VersionReplyCheck check;
    const VersionReplyCheck::Linked linked{"0001E240", bootMode ? "boot1.0.3" : "2.1.4.2", bootMode};
    for (const Reply& r : steps)
        QCOMPARE(check.judge(r.line, r.asked, linked, r.ms, r.lastQueryMs), r.verdict);
    // With no unit identified there is nothing to tell apart.
    QCOMPARE(check.judge(steps.first().line, true, {}, 100, 100),
             steps.first().verdict == Verdict::Noise ? Verdict::Noise : Verdict::NoUnit);
}

QTEST_MAIN(TestVersionReplyCheck)
#include "tst_versionreplycheck.moc"
