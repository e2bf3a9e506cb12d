// The kinds of the unit's lines, and which line is taken as the answer to
// the program's question: one answer per question, and a second answer that
// says otherwise puts the first in doubt and asks again.
#include "UnitQuestions.h"

#include <QTest>

using Kind = UnitQuestions::Kind;
using Take = UnitQuestions::Take;
Q_DECLARE_METATYPE(LineKind)
Q_DECLARE_METATYPE(UnitQuestions::Take)

class TestUnitQuestions : public QObject
{
    Q_OBJECT
private slots:
    void kindsOfLines_data();
    void kindsOfLines();
    void readersOfKinds_data();
    void readersOfKinds();
    void secondAnswer_data();
    void secondAnswer();
    void onlyAnAnswerTwoRepliesAgreeOnIsBelieved();
    void questionNeverSentIsTheOneWithdrawn();
};

void TestUnitQuestions::kindsOfLines_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<LineKind>("kind"); // as the one table of kinds reads it
    QTest::addColumn<Kind>("answers");
    QTest::addColumn<Kind>("asks");
    QTest::newRow("version reply") << "VR1,BMS2,0001E240,2.1.4.2" << LineKind::Version << Kind::Version << Kind::None;
    QTest::newRow("version query") << "VR1,?" << LineKind::Version << Kind::Version << Kind::Version;
    QTest::newRow("features") << "FP1,AB,00000001,0,0,0" << LineKind::Features << Kind::Features << Kind::None;
    QTest::newRow("features query") << "FP1,?" << LineKind::Features << Kind::Features << Kind::Features;
    QTest::newRow("mode") << "CM1,01" << LineKind::Mode << Kind::Mode << Kind::Mode;
    QTest::newRow("challenge") << "CM2,01,1234" << LineKind::Mode << Kind::Mode << Kind::Mode;
    QTest::newRow("login") << "PW1,1111" << LineKind::Level << Kind::Level << Kind::Level;
    QTest::newRow("level") << "PW1,2" << LineKind::Level << Kind::Level << Kind::Level;
    QTest::newRow("name alone") << "PW1" << LineKind::Level << Kind::Level << Kind::Level;
    QTest::newRow("longer name") << "FP12,1" << LineKind::None << Kind::None << Kind::None;
    QTest::newRow("longer mode name") << "CM23,1" << LineKind::None << Kind::None << Kind::None;
    QTest::newRow("password change") << "PW2,1" << LineKind::None << Kind::None << Kind::None;
    QTest::newRow("start banner") << "DB1,Kepo BMS firmware started" << LineKind::StartBanner << Kind::None
                                  << Kind::None;
    QTest::newRow("debug line") << "DB1,CAN1 bus-off recovered" << LineKind::Debug << Kind::None << Kind::None;
    QTest::newRow("CAN frame") << "CN1,00000601,8,2F00" << LineKind::Can << Kind::None << Kind::None;
    QTest::newRow("charging") << "CS2,01" << LineKind::Charging << Kind::None << Kind::None;
    QTest::newRow("status") << "ST1,1,2" << LineKind::None << Kind::None << Kind::None;
    QTest::newRow("probe") << "#?" << LineKind::Probe << Kind::None << Kind::None;
    QTest::newRow("empty") << "" << LineKind::None << Kind::None << Kind::None;
}

void TestUnitQuestions::kindsOfLines()
{
    QFETCH(QString, line);
    QFETCH(LineKind, kind);
    QFETCH(Kind, answers);
    QFETCH(Kind, asks);
    QCOMPARE(unitlines::kindOf(line), kind);
    QCOMPARE(UnitQuestions::answeredBy(line), answers);
    QCOMPARE(UnitQuestions::askedBy(line), asks);
}

// What the pages ask of a line, read off the same table: a name longer or
// shorter than the kind's is no line of it, and a version reply is one of
// four fields or more, whatever they hold.
void TestUnitQuestions::readersOfKinds_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("canFrame");
    QTest::addColumn<bool>("canLine");
    QTest::addColumn<int>("chargingState");
    QTest::addColumn<bool>("versionReply");
    QTest::newRow("CAN frame") << "CN1,00000601,0,0,8,2F00" << true << true << 0 << false;
    QTest::newRow("CAN answer") << "CN2,01" << false << true << 0 << false;
    QTest::newRow("longer CAN name") << "CN10,00000601,0,0,8,2F00" << false << false << 0 << false;
    QTest::newRow("charging 1") << "CS1,01" << false << false << 1 << false;
    QTest::newRow("charging 4 alone") << "CS4" << false << false << 4 << false;
    QTest::newRow("no charging 5") << "CS5,01" << false << false << 0 << false;
    QTest::newRow("longer charging name") << "CS12,01" << false << false << 0 << false;
    QTest::newRow("version") << "VR1,BMS2,0001E240,2.1.4.2" << false << false << 0 << true;
    QTest::newRow("empty version") << "VR1,BMS2,0001E240," << false << false << 0 << true;
    QTest::newRow("three fields") << "VR1,BMS1,0001E240" << false << false << 0 << false;
    QTest::newRow("longer version name") << "VR12,BMS2,0001E240,2.1.4.2" << false << false << 0 << false;
}

void TestUnitQuestions::readersOfKinds()
{
    QFETCH(QString, line);
    QTEST(unitlines::isCanFrame(line), "canFrame");
    QTEST(unitlines::isCanFrame(line, true), "canLine");
    QTEST(unitlines::chargingStateOf(line), "chargingState");
    QTEST(unitlines::isWellFormedVersionReply(line), "versionReply");
}

void TestUnitQuestions::secondAnswer_data()
{
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<qint64>("afterMs");
    QTest::addColumn<Take>("taken");
    QTest::addColumn<QString>("askedAgain");
    QTest::newRow("level differs") << "PW1,?" << "PW1,2" << "PW1,0" << qint64(1) << Take::Contradicts << "PW1,?";
    QTest::newRow("login differs") << "PW1,1111" << "PW1,2" << "PW1,1" << qint64(5) << Take::Contradicts << "PW1,?";
    QTest::newRow("features differ") << "FP1,?" << "FP1,AB,1,0,0,0" << "FP1,40,FFFFFFFF,0,0,1" << qint64(0)
                                     << Take::Contradicts << "FP1,?";
    QTest::newRow("mode differs") << "CM1,1" << "CM1,00" << "CM1,01" << qint64(20) << Take::Contradicts << "CM1,1";
    QTest::newRow("challenge differs") << "CM2,?" << "CM2,00,1234" << "CM2,01,1234" << qint64(20)
                                       << Take::Contradicts << "";
    // A slow unit's own answer after a stray that came first, both within
    // the question's limit.
    QTest::newRow("slow unit after a stray") << "PW1,?" << "PW1,2" << "PW1,0" << qint64(2500) << Take::Contradicts
                                             << "PW1,?";
    QTest::newRow("features, slow unit after a stray") << "FP1,?" << "FP1,AB,1,0,0,0" << "FP1,40,FFFFFFFF,0,0,1"
                                                       << qint64(UnitQuestions::kAnswerLimitMs - 1)
                                                       << Take::Contradicts << "FP1,?";
    QTest::newRow("the same again") << "PW1,?" << "PW1,2" << "PW1,2" << qint64(1) << Take::NotAsked << "";
    QTest::newRow("long after") << "PW1,?" << "PW1,2" << "PW1,0"
                                << qint64(UnitQuestions::kAnswerLimitMs + 1) << Take::NotAsked << "";
}

void TestUnitQuestions::secondAnswer()
{
    QFETCH(QString, question);
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(qint64, afterMs);
    QFETCH(Take, taken);
    QFETCH(QString, askedAgain);
    UnitQuestions q;
    const Kind kind = UnitQuestions::askedBy(question);
    const qint64 t0 = 1000;
    q.ask(kind, t0, question);
    QCOMPARE(q.take(kind, first, t0), Take::Taken);
    QCOMPARE(q.take(kind, second, t0 + afterMs), taken);
    QCOMPARE(q.doubts(kind), quint64(taken == Take::Contradicts ? 1 : 0));
    if (taken != Take::Contradicts)
        return;
    QCOMPARE(q.askAgain(kind), askedAgain);
    // Neither is believed: only the answer to the question asked again is
    // taken, and a third line after it is not.
    QCOMPARE(q.take(kind, first, t0 + afterMs + 1), Take::NotAsked);
    q.ask(kind, t0 + afterMs + 2, askedAgain);
    QCOMPARE(q.take(kind, second, t0 + afterMs + 3), Take::Taken);
}

// After two replies differed, the question asked again is answered only by
// what one of them said; an answer that stands alone stands once its
// question's limit has passed with no reply that says otherwise.
void TestUnitQuestions::onlyAnAnswerTwoRepliesAgreeOnIsBelieved()
{
    UnitQuestions q;
    const qint64 t0 = 1000;
    q.ask(Kind::Level, t0, "PW1,?");
    QCOMPARE(q.take(Kind::Level, "PW1,2", t0 + 10), Take::Taken);
    QVERIFY(!q.answerStands(Kind::Level, t0 + 10));
    QCOMPARE(q.take(Kind::Level, "PW1,0", t0 + 2500), Take::Contradicts);
    QVERIFY(!q.answerStands(Kind::Level, t0 + 2500));
    // A third answer to the question asked again: in doubt too.
    q.ask(Kind::Level, t0 + 2501, "PW1,?");
    QCOMPARE(q.take(Kind::Level, "PW1,1", t0 + 5000), Take::Contradicts);
    QCOMPARE(q.doubts(Kind::Level), quint64(2));
    q.ask(Kind::Level, t0 + 5001, "PW1,?");
    QCOMPARE(q.take(Kind::Level, "PW1,0", t0 + 7500), Take::Taken);
    QVERIFY(q.answerStands(Kind::Level, t0 + 7500));
    // Another question (a login) is answered as it comes: the unit changed.
    q.ask(Kind::Level, t0 + 7600, "PW1,2222");
    QCOMPARE(q.take(Kind::Level, "PW1,2", t0 + 7700), Take::Taken);
    QVERIFY(!q.answerStands(Kind::Level, t0 + 7700));
    QVERIFY(q.answerStands(Kind::Level, t0 + 7600 + UnitQuestions::kAnswerLimitMs + 1));
}

// A sentence that never reached the port takes back its own question, not
// the newest one of its kind: the next reply is numbered as the reply to
// the question that did go out.
void TestUnitQuestions::questionNeverSentIsTheOneWithdrawn()
{
    UnitQuestions q;
    const quint64 lost = q.ask(Kind::Version, 1000, "VR1,?");
    const quint64 sent = q.ask(Kind::Version, 1001, "VR1,?");
    QVERIFY(sent > lost);
    q.withdraw(Kind::Version, lost);
    QCOMPARE(q.replied(Kind::Version, 1010), sent);
    QCOMPARE(q.replied(Kind::Version, 1011), quint64(0));
}

QTEST_MAIN(TestUnitQuestions)
#include "tst_unitquestions.moc"
