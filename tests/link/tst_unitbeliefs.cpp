// What the program believes about its unit, with no window and no port:
// every kind of line the unit sends, in every state the link can be in.
#include "UnitBeliefs.h"
#include "UnitLines.h"

#include <QtTest>

Q_DECLARE_METATYPE(UnitBeliefs::Act)

namespace {

const QString kOwn = QStringLiteral("VR1,BMS2,0001E240,2.1.4.2");
const QString kOwnBoot = QStringLiteral("VR1,BMS2,0001E240,boot1.0.3");
const QString kOther = QStringLiteral("VR1,BMS2,00ABCDEF,2.1.4.2");

// The lines, by what they are.
const QMap<QString, QString>& lines()
{
    static const QMap<QString, QString> l{
        {"probe", "#?"},
        {"banner", unitlines::startBannerText()},
        {"debug", "DB1,Balancing cell 3"},
        {"own version", kOwn},
        {"own bootloader", kOwnBoot},
        {"other serial", kOther},
        // Versions as a unit may say them: every one is an answer.
        {"empty version", "VR1,BMS2,0001E240,"},
        {"leading space", "VR1,BMS2,0001E240, 2.1.4.2"},
        {"byte above ASCII", QString::fromLatin1("VR1,BMS2,0001E240,2.1.4.2 \xE9")},
        {"empty serial", "VR1,BMS2,,2.1.4.2"},
        // Fewer than four fields: line noise.
        {"three fields", "VR1,BMS2,0001E240"},
        {"features", "FP1,0,FFFFFFFF"},
        {"mode", "CM1,1"},
        {"level", "PW1,2"},
        {"value", "PR1,0101,5"},
    };
    return l;
}

constexpr qint64 kT0 = 100000;

QString stateName(UnitBeliefs::State state)
{
    switch (state) {
    case UnitBeliefs::State::Searching:
        return "Searching";
    case UnitBeliefs::State::Linked:
        return "Linked";
    case UnitBeliefs::State::InDoubt:
        return "InDoubt";
    case UnitBeliefs::State::Restarting:
        return "Restarting";
    case UnitBeliefs::State::BootloaderVisit:
        return "BootloaderVisit";
    case UnitBeliefs::State::BootSession:
        return "BootSession";
    case UnitBeliefs::State::Kept:
        return "Kept";
    case UnitBeliefs::State::Ended:
        return "Ended";
    }
    return "?";
}

// Builds the beliefs in a state, as the link reaches it, and the context the
// handler gives their lines.
struct Rig
{
    UnitBeliefs unit;
    UnitBeliefs::Context ctx;

    void link(const QString& versionLine)
    {
        QVERIFY(unit.takeIdentification(versionLine, true).identified);
        unit.take(UnitBeliefs::Act::SessionStarted, kT0);
        ctx.gateApplies = true;
        ctx.session = 1;
        ctx.port = QStringLiteral("/dev/ttyUSB0");
        ctx.silenceMs = 100;
    }
    void ask(UnitQuestions::Kind kind, const QString& text)
    {
        unit.asked(kind, text, kT0);
        if (kind == UnitQuestions::Kind::Version)
            unit.take(UnitBeliefs::Act::VersionAsked, kT0);
    }
    void askAll()
    {
        ask(UnitQuestions::Kind::Version, "VR1,?");
        ask(UnitQuestions::Kind::Features, "FP1,?");
        ask(UnitQuestions::Kind::Mode, "CM1,1");
        ask(UnitQuestions::Kind::Level, "PW1,?");
    }

    void enter(const QString& state)
    {
        static const QString silence = QStringLiteral(", then a silence");
        if (state.endsWith(silence)) {
            // A line came after whatever was asked, then nothing for long.
            enter(state.chopped(silence.size()));
            unit.take(ctx, lines().value("debug"), kT0 + 50);
            ctx.silenceMs = UnitBeliefs::kIdentityGapMs;
        } else if (state == "identifying") {
            // The handshake asked; no unit is linked yet.
            ask(UnitQuestions::Kind::Version, "VR1,?");
        } else if (state == "poll pass") {
            link(kOwn);
        } else if (state == "questions open") {
            link(kOwn);
            askAll();
        } else if (state == "load") {
            // A run of confirmed writes, asked about beside them.
            link(kOwn);
            unit.take(UnitBeliefs::Act::RunBegun, kT0);
            ask(UnitQuestions::Kind::Version, "VR1,?");
        } else if (state == "confirmed load") {
            // The run's unit has said who it is: its writes go at once.
            enter("load");
            QVERIFY(unit.take(ctx, kOwn, kT0 + 10).queue);
            QVERIFY(unit.gate().isFresh());
            ask(UnitQuestions::Kind::Version, "VR1,?");
        } else if (state == "in doubt") {
            // Another unit answered once; nothing asked since.
            link(kOwn);
            askAll();
            QVERIFY(!unit.take(ctx, kOther, kT0 + 10).queue);
            QVERIFY(unit.takeIdentityQuestionDue(kT0 + 10, 0, 2000));
        } else if (state == "bootloader visit") {
            link(kOwn);
            askAll();
            QVERIFY(unit.take(ctx, kOwnBoot, kT0 + 10).queue);
        } else if (state == "job in mode") {
            // A CAN job asked for the mode; its frames' answers are values.
            link(kOwn);
            ask(UnitQuestions::Kind::Mode, "CM1,1");
        } else if (state == "restore's login wait") {
            // The restore keeps the unit: every line is its.
            link(kOwn);
            unit.take(UnitBeliefs::Act::RestoreRuns, kT0);
            ctx.gateApplies = false;
            ask(UnitQuestions::Kind::Version, "VR1,?");
            ask(UnitQuestions::Kind::Level, "PW1,?");
        } else if (state == "boot session") {
            link(kOwnBoot);
            ctx.gateApplies = false;
            ask(UnitQuestions::Kind::Version, "VR1,?");
        } else if (state == "after a restart") {
            link(kOwn);
            unit.take(ctx, unitlines::startBannerText(), kT0);
            QVERIFY(unit.gate().isClosed());
            // The banner had the unit asked who it is.
            QVERIFY(unit.takeIdentityQuestionDue(kT0, 0, 2000));
            askAll();
        } else if (state == "boot session left") {
            // Its firmware started: the handshake identifies anew.
            enter("boot session");
            QVERIFY(unit.take(ctx, lines().value("banner"), kT0 + 10).queue);
            QVERIFY(unit.firmwareStartedInBootSession());
            // Which ends its link.
            unit.take(UnitBeliefs::Act::LinkEnded, kT0 + 10);
            ctx = UnitBeliefs::Context();
        } else if (state == "after a silence") {
            link(kOwn);
            ctx.silenceMs = UnitBeliefs::kIdentityGapMs;
        } else if (state == "short of a silence") {
            link(kOwn);
            ctx.silenceMs = UnitBeliefs::kIdentityGapMs - 1;
        } else if (state == "asked after a silence") {
            link(kOwn);
            ctx.silenceMs = UnitBeliefs::kIdentityGapMs;
            unit.take(UnitBeliefs::Act::VersionAsked, kT0);
        } else {
            QFAIL(qPrintable("no such state: " + state));
        }
    }
};

} // namespace

class TestUnitBeliefs : public QObject
{
    Q_OBJECT
private slots:
    void everyLineInEveryState_data();
    void everyLineInEveryState();
    void askedOnThePeriod_data();
    void askedOnThePeriod();
    void whoAnswersInDoubt_data();
    void whoAnswersInDoubt();
    void waitsHearOnlyTheirAnswers_data();
    void waitsHearOnlyTheirAnswers();
    void secondAnswerThatDiffers_data();
    void secondAnswerThatDiffers();
    void anotherUnitSaidTwiceEndsTheSession();
    void crossedModeRequestIsTakenBackOnce();
    void handshakeIdentifiesOnlyWhileSearching_data();
    void handshakeIdentifiesOnlyWhileSearching();
    void loginBoxHearsOnlyTheUser();
    void everyActChangesOnlyItsOwn_data();
    void everyActChangesOnlyItsOwn();
    void placeIsThatOfItsTransport();
    void versionReplySerialsReachTheWaits();
    void obsoleteYesHoldsForItsUnitAndFirmware();
    void unknownFeaturesAreSaidOnceASession();
    void onlyAnAnswerAskedForAfterTheWriteReleasesIt_data();
    void onlyAnAnswerAskedForAfterTheWriteReleasesIt();
    void answerAskedForBeforeADoubtConfirmsNoRun();
    void writeAdmittedWhileTheGateHandsOverWaitsForItsOwnAnswer();
};

void TestUnitBeliefs::everyLineInEveryState_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("line");
    // What the line leaves: t taken as the unit's answer, - not; then the
    // flags that apply: P "#" answered, R a restart counted, C the gate
    // closed after it, E the session ends, V the bootloader's visit changed,
    // F a confirmed run may write at once after it, A the unit is to be
    // asked who it is; >State the link's state after it, when it changed.
    QTest::addColumn<QString>("expected");

    auto row = [](const char* state, const char* line, const char* expected) {
        QTest::addRow("%s / %s", state, line) << QString(state) << QString(line) << QString(expected);
    };
    // A "#?" is only answered, whatever the state.
    for (const char* state : {"identifying", "poll pass", "questions open", "load", "job in mode",
                              "restore's login wait", "boot session", "after a silence"})
        row(state, "probe", "- P");
    row("after a restart", "probe", "- P C");

    // No unit linked: the handshake weighs every version reply.
    row("identifying", "banner", "t R");
    row("identifying", "debug", "t");
    row("identifying", "own version", "t");
    row("identifying", "own bootloader", "t");
    row("identifying", "other serial", "t");
    row("identifying", "empty version", "t");
    row("identifying", "leading space", "t");
    row("identifying", "byte above ASCII", "t");
    row("identifying", "three fields", "t");
    row("identifying", "features", "-");
    row("identifying", "mode", "-");
    row("identifying", "level", "-");
    row("identifying", "value", "t");

    // Nothing asked: only lines of no kind are taken; a version reply that
    // names another unit or version has the unit asked.
    row("poll pass", "banner", "t R C A >Restarting");
    row("poll pass", "debug", "t");
    row("poll pass", "own version", "-");
    row("poll pass", "own bootloader", "- A");
    row("poll pass", "other serial", "- A");
    row("poll pass", "empty version", "- A");
    row("poll pass", "three fields", "-");
    row("poll pass", "features", "-");
    row("poll pass", "mode", "-");
    row("poll pass", "level", "-");
    row("poll pass", "value", "t");

    row("questions open", "banner", "t R C A >Restarting");
    row("questions open", "debug", "t");
    row("questions open", "own version", "t");
    row("questions open", "own bootloader", "t C V >BootloaderVisit");
    // Said once, another unit may be line noise: held in doubt, not taken.
    row("questions open", "other serial", "- A >InDoubt");
    row("questions open", "empty version", "- A >InDoubt");
    row("questions open", "leading space", "- A >InDoubt");
    row("questions open", "byte above ASCII", "- A >InDoubt");
    row("questions open", "three fields", "-");
    row("questions open", "features", "t");
    row("questions open", "mode", "t");
    row("questions open", "level", "t");
    row("questions open", "value", "t");

    row("load", "banner", "t R C A >Restarting");
    row("load", "debug", "t");
    row("load", "own version", "t F");
    row("load", "own bootloader", "t C V >BootloaderVisit");
    row("load", "other serial", "- A >InDoubt");
    row("load", "features", "-");
    row("load", "level", "-");
    row("load", "value", "t");

    // Who answers is in doubt: the run asks again before its next write.
    row("confirmed load", "debug", "t F");
    row("confirmed load", "own version", "t F");
    row("confirmed load", "other serial", "- A >InDoubt");
    row("confirmed load", "empty version", "- A >InDoubt");

    // Said again, but to no question asked after it: still only a doubt.
    row("in doubt", "other serial", "- A");
    row("in doubt", "own version", "t >Linked");
    row("in doubt", "debug", "t");

    row("job in mode", "mode", "t");
    row("job in mode", "level", "-");
    row("job in mode", "other serial", "- A");
    row("job in mode", "banner", "t R C A >Restarting");
    row("job in mode", "value", "t");

    // A line after a silence nobody asked about has the unit asked who it
    // is; one the program asked meanwhile does not.
    row("after a silence", "debug", "t A");
    row("after a silence", "value", "t A");
    row("after a silence", "own version", "-");
    // So in every state that asks who answers, bar a boot session's.
    row("in doubt, then a silence", "debug", "t A");
    row("after a restart, then a silence", "debug", "t C A");
    row("bootloader visit, then a silence", "debug", "t C A");
    row("boot session, then a silence", "debug", "t");
    // A silence alone puts no confirmed run in doubt: its next echo would.
    row("confirmed load, then a silence", "debug", "t F A");
    row("short of a silence", "debug", "t");
    row("short of a silence", "value", "t");
    row("asked after a silence", "debug", "t");
    row("asked after a silence", "value", "t");

    // The restore's hold: every line is the unit's, and its own wait asks
    // who answers.
    row("restore's login wait", "banner", "t R");
    row("restore's login wait", "own version", "t");
    row("restore's login wait", "other serial", "t");
    row("restore's login wait", "empty version", "t");
    row("restore's login wait", "level", "t");
    row("restore's login wait", "features", "-");

    row("boot session", "banner", "t R");
    row("boot session", "own bootloader", "t");
    // The firmware answering a boot session is not its bootloader.
    row("boot session", "own version", "- A");
    row("boot session", "debug", "t");

    // Closed until the unit's firmware says who it is.
    row("after a restart", "debug", "t C");
    row("after a restart", "value", "t C");
    row("after a restart", "level", "t C");
    row("after a restart", "own bootloader", "t C V >BootloaderVisit");
    row("after a restart", "own version", "t >Linked");
    row("after a restart", "other serial", "- C A");
    row("after a restart", "empty version", "- C A");
}

void TestUnitBeliefs::everyLineInEveryState()
{
    QFETCH(QString, state);
    QFETCH(QString, line);
    QFETCH(QString, expected);
    Rig rig;
    rig.enter(state);
    if (QTest::currentTestFailed())
        return;
    const quint64 restarts = rig.unit.restarts();
    const bool wasVisit = rig.unit.bootloaderVisit();
    const UnitBeliefs::State before = rig.unit.state();
    QVERIFY(lines().contains(line));
    const UnitBeliefs::Step step = rig.unit.take(rig.ctx, lines().value(line), kT0 + 100);

    const QStringList flags = expected.split(' ');
    QCOMPARE(step.queue, flags.first() == "t");
    QCOMPARE(step.answerProbe, flags.contains("P"));
    QCOMPARE(rig.unit.restarts() - restarts, flags.contains("R") ? 1u : 0u);
    QCOMPARE(rig.unit.gate().isClosed(), flags.contains("C"));
    QCOMPARE(!step.otherUnit.isEmpty(), flags.contains("E"));
    QCOMPARE(step.visitChanged, flags.contains("V"));
    QCOMPARE(rig.unit.bootloaderVisit() != wasVisit, flags.contains("V"));
    if (state.contains("load"))
        QCOMPARE(rig.unit.gate().isFresh(), flags.contains("F"));
    QCOMPARE(rig.unit.takeIdentityQuestionDue(kT0 + 100, 0, 2000), flags.contains("A"));
    const QStringList after = flags.filter(QRegularExpression("^>"));
    QCOMPARE(stateName(rig.unit.state()), after.isEmpty() ? stateName(before) : after.first().mid(1));
    // Nothing a line says is sent back to the unit unless two answers differ.
    QVERIFY(step.askAgain.isEmpty());
    // Who the unit is changes only by the handshake.
    QCOMPARE(rig.unit.serial(), state == "identifying" ? QString() : QStringLiteral("0001E240"));
}

void TestUnitBeliefs::askedOnThePeriod_data()
{
    constexpr qint64 period = UnitBeliefs::kIdentityPeriodMs;
    constexpr qint64 budget = 2000; // the keep-alive's
    QTest::addColumn<qint64>("queryMs");  // the last version query, from kT0; -1 none
    QTest::addColumn<qint64>("replyMs");  // its answer; -1 none
    QTest::addColumn<qint64>("nowMs");
    QTest::addColumn<qint64>("silenceMs"); // since the last line; -1 none yet
    QTest::addColumn<bool>("due");
    // Lines keep coming, none of them saying who sends them.
    QTest::newRow("a period after the query") << 0LL << -1LL << period << 100LL << true;
    QTest::newRow("just short of it") << 0LL << -1LL << period - 1 << 100LL << false;
    QTest::newRow("counted from its answer") << 0LL << 1000LL << period << 100LL << false;
    QTest::newRow("a period after the answer") << 0LL << 1000LL << 1000 + period << 100LL << true;
    QTest::newRow("a silence at the budget") << 0LL << -1LL << period << budget << true;
    // The keep-alive asks a silent unit itself.
    QTest::newRow("silent past the budget") << 0LL << -1LL << period << budget + 1 << false;
    QTest::newRow("nothing read yet") << 0LL << -1LL << period << -1LL << false;
    QTest::newRow("never asked") << -1LL << -1LL << 10 * period << 100LL << false;
}

// Asked who answers once a period while the unit's lines keep coming.
void TestUnitBeliefs::askedOnThePeriod()
{
    QFETCH(qint64, queryMs);
    QFETCH(qint64, replyMs);
    QFETCH(qint64, nowMs);
    QFETCH(qint64, silenceMs);
    QFETCH(bool, due);
    Rig rig;
    rig.link(kOwn);
    if (queryMs >= 0) {
        rig.unit.asked(UnitQuestions::Kind::Version, "VR1,?", kT0 + queryMs);
        rig.unit.take(UnitBeliefs::Act::VersionAsked, kT0 + queryMs);
    }
    if (replyMs >= 0)
        QVERIFY(rig.unit.take(rig.ctx, kOwn, kT0 + replyMs).queue);
    QCOMPARE(rig.unit.takeIdentityQuestionDue(kT0 + nowMs, silenceMs, 2000), due);
    // Asked, it is due again only a period later.
    if (due) {
        rig.unit.take(UnitBeliefs::Act::VersionAsked, kT0 + nowMs);
        QVERIFY(!rig.unit.takeIdentityQuestionDue(kT0 + nowMs + 1, silenceMs, 2000));
    }
}

void TestUnitBeliefs::whoAnswersInDoubt_data()
{
    QTest::addColumn<QString>("before"); // what came before
    QTest::addColumn<qint64>("silenceMs");
    QTest::addColumn<bool>("doubt");
    QTest::newRow("answered") << "answered" << 100LL << false;
    QTest::newRow("answered, then a silence") << "answered" << UnitBeliefs::kIdentityGapMs << true;
    QTest::newRow("short of a silence") << "answered" << UnitBeliefs::kIdentityGapMs - 1 << false;
    QTest::newRow("asked again, no answer yet") << "asked" << 100LL << true;
    QTest::newRow("another unit unasked") << "unasked other" << 100LL << true;
    QTest::newRow("its restart") << "banner" << 100LL << true;
}

// Whether who answers is still to be told: a job's mode request waits
// meanwhile.
void TestUnitBeliefs::whoAnswersInDoubt()
{
    QFETCH(QString, before);
    QFETCH(qint64, silenceMs);
    QFETCH(bool, doubt);
    Rig rig;
    rig.link(kOwn);
    rig.ask(UnitQuestions::Kind::Version, "VR1,?");
    QVERIFY(rig.unit.take(rig.ctx, kOwn, kT0 + 10).queue);
    if (before == "asked") {
        rig.unit.asked(UnitQuestions::Kind::Version, "VR1,?", kT0 + 20);
        rig.unit.take(UnitBeliefs::Act::VersionAsked, kT0 + 20);
    } else if (before == "unasked other") {
        QVERIFY(!rig.unit.take(rig.ctx, kOther, kT0 + 20).queue);
    } else if (before == "banner") {
        QVERIFY(rig.unit.take(rig.ctx, unitlines::startBannerText(), kT0 + 20).restarted);
        // The keep-alive took the question due: the closed gate is left.
        QVERIFY(rig.unit.takeIdentityQuestionDue(kT0 + 20, 0, 2000));
    }
    QCOMPARE(rig.unit.inDoubt(silenceMs), doubt);
}

void TestUnitBeliefs::waitsHearOnlyTheirAnswers_data()
{
    QTest::addColumn<int>("loginQueries");     // "PW1,?" sent while the login waits
    QTest::addColumn<int>("challengeRequests"); // "CM2,?" sent in the challenge's wait
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("login");    // after them: awaited, accepted or refused
    QTest::addColumn<QString>("challenge"); // the challenge taken; "awaited" while none ended the wait
    QTest::newRow("logged in") << 1 << 0 << QStringList{"PW1,2"} << "accepted" << "";
    QTest::newRow("level 0") << 1 << 0 << QStringList{"PW1,0"} << "refused" << "";
    // Before its question went out, a level line answers nothing.
    QTest::newRow("level unasked") << 0 << 0 << QStringList{"PW1,2"} << "awaited" << "";
    QTest::newRow("challenge") << 0 << 1 << QStringList{"CM2,00,1234"} << "awaited" << "1234";
    // Each request makes a new challenge: only the last reply ends the wait.
    QTest::newRow("the second request's") << 0 << 2 << QStringList{"CM2,00,1111"} << "awaited" << "awaited";
    QTest::newRow("both replies") << 0 << 2 << QStringList{"CM2,00,1111", "CM2,00,2222"} << "awaited" << "2222";
    // An earlier response's confirmation carries no challenge.
    QTest::newRow("a confirmation") << 0 << 1 << QStringList{"CM2,01"} << "awaited" << "awaited";
}

// The login's and the challenge's waits end only with the answers they wait
// for, taken as the unit's.
void TestUnitBeliefs::waitsHearOnlyTheirAnswers()
{
    QFETCH(int, loginQueries);
    QFETCH(int, challengeRequests);
    QFETCH(QStringList, lines);
    QFETCH(QString, login);
    QFETCH(QString, challenge);
    Rig rig;
    rig.link(kOwn);
    rig.unit.take(UnitBeliefs::Act::LoginAwaited, kT0);
    rig.unit.take(UnitBeliefs::Act::ResetSent, kT0);
    for (int i = 0; i < loginQueries; ++i)
        rig.ask(UnitQuestions::Kind::Level, "PW1,?");
    rig.unit.take(UnitBeliefs::Act::ChallengeWaitBegun, kT0);
    for (int i = 0; i < challengeRequests; ++i) {
        rig.unit.take(UnitBeliefs::Act::ChallengeAsked, kT0);
        rig.ask(UnitQuestions::Kind::Mode, "CM2,?");
    }
    qint64 t = kT0;
    for (const QString& line : lines)
        rig.unit.take(rig.ctx, line, ++t);
    QCOMPARE(rig.unit.loginAwaited(), login == "awaited");
    QCOMPARE(rig.unit.loginAccepted(), login == "accepted");
    // The login after a reset is what the reset waited for.
    QCOMPARE(rig.unit.resetPending(), login == "awaited");
    QCOMPARE(rig.unit.challengeAwaited(), challenge == "awaited");
    if (challenge != "awaited")
        QCOMPARE(rig.unit.challenge(), challenge);
}

void TestUnitBeliefs::secondAnswerThatDiffers_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("askedAgain");
    QTest::newRow("level") << int(UnitQuestions::Kind::Level) << "PW1,?"
                           << "PW1,2"
                           << "PW1,0"
                           << "PW1,?";
    QTest::newRow("features") << int(UnitQuestions::Kind::Features) << "FP1,?"
                              << "FP1,0,0000000F"
                              << "FP1,0,FFFFFFFF"
                              << "FP1,?";
    // The mode has no query: the program's own request asks again.
    QTest::newRow("mode") << int(UnitQuestions::Kind::Mode) << "CM1,1"
                          << "CM1,1"
                          << "CM1,0"
                          << "CM1,1";
}

void TestUnitBeliefs::secondAnswerThatDiffers()
{
    QFETCH(int, kind);
    QFETCH(QString, question);
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, askedAgain);
    Rig rig;
    rig.link(kOwn);
    rig.ask(UnitQuestions::Kind(kind), question);
    QVERIFY(rig.unit.take(rig.ctx, first, kT0 + 1).queue);

    // The same again is only not asked for.
    UnitBeliefs::Step step = rig.unit.take(rig.ctx, first, kT0 + 2);
    QVERIFY(!step.queue);
    QVERIFY(step.askAgain.isEmpty());

    // Another answer soon after: neither is believed, the question goes again.
    step = rig.unit.take(rig.ctx, second, kT0 + 3);
    QVERIFY(!step.queue);
    QCOMPARE(step.askAgain, QStringList{askedAgain});
    rig.ask(UnitQuestions::Kind(kind), askedAgain);
    step = rig.unit.take(rig.ctx, second, kT0 + 50);
    QVERIFY(step.queue);

    // Long after, a differing line is only not asked for.
    step = rig.unit.take(rig.ctx, first, kT0 + UnitQuestions::kAnswerLimitMs + 1);
    QVERIFY(!step.queue);
    QVERIFY(step.notAsked);
    QVERIFY(step.askAgain.isEmpty());
}

void TestUnitBeliefs::anotherUnitSaidTwiceEndsTheSession()
{
    Rig rig;
    rig.link(kOwn);
    rig.ask(UnitQuestions::Kind::Version, "VR1,?");
    UnitBeliefs::Step step = rig.unit.take(rig.ctx, kOther, kT0 + 1);
    QVERIFY(!step.queue);
    QVERIFY(step.otherUnit.isEmpty());
    QVERIFY(rig.unit.inDoubt(0));
    // Said again to a question asked after it: the other unit is there.
    rig.unit.asked(UnitQuestions::Kind::Version, "VR1,?", kT0 + 10);
    rig.unit.take(UnitBeliefs::Act::VersionAsked, kT0 + 10);
    step = rig.unit.take(rig.ctx, kOther, kT0 + 20);
    QVERIFY(!step.queue);
    QVERIFY(step.otherUnit.contains("SN:00ABCDEF"));
    QCOMPARE(rig.unit.otherUnitThatEnded(1), QStringLiteral("00ABCDEF"));
    QCOMPARE(rig.unit.otherUnitThatEnded(2), QString());
}

void TestUnitBeliefs::crossedModeRequestIsTakenBackOnce()
{
    Rig rig;
    rig.link(kOwn);
    rig.unit.take(UnitBeliefs::Act::CrossedModeRequest, kT0, QStringLiteral("1E240"));
    rig.ask(UnitQuestions::Kind::Version, "VR1,?");
    QVERIFY(rig.unit.take(rig.ctx, kOwn, kT0 + 1).leaveMode);
    rig.ask(UnitQuestions::Kind::Version, "VR1,?");
    QVERIFY(!rig.unit.take(rig.ctx, kOwn, kT0 + 2).leaveMode);
    // A mode request of the program's own owns the answer: no note is left.
    rig.unit.take(UnitBeliefs::Act::CrossedModeRequest, kT0, QStringLiteral("0001E240"));
    rig.unit.take(UnitBeliefs::Act::ModeRequested, kT0);
    rig.ask(UnitQuestions::Kind::Version, "VR1,?");
    QVERIFY(!rig.unit.take(rig.ctx, kOwn, kT0 + 3).leaveMode);
}

void TestUnitBeliefs::handshakeIdentifiesOnlyWhileSearching_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("line");    // the version reply the handshake believes
    QTest::addColumn<bool>("runsHere");   // its firmware runs with this tool unasked
    // I the unit is named by it, F its features are asked, B the link runs
    // with its bootloader; - nothing changes.
    QTest::addColumn<QString>("expected");
    auto row = [](const char* state, const char* line, bool runsHere, const char* expected) {
        QTest::addRow("%s / %s%s", state, line, runsHere ? "" : ", obsolete")
            << QString(state) << QString(line) << runsHere << QString(expected);
    };
    row("identifying", "own version", true, "I F");
    // Too old for this tool: the user is asked before anything is sent.
    row("identifying", "own version", false, "I");
    row("identifying", "own bootloader", true, "I F B");
    row("identifying", "other serial", true, "I F");
    // Every version form names the unit, whatever the version says.
    row("identifying", "empty version", false, "I");
    row("identifying", "leading space", false, "I");
    row("identifying", "byte above ASCII", false, "I");
    // A unit that names no serial is still the one identified.
    row("identifying", "empty serial", true, "I F");
    row("identifying", "three fields", true, "-");
    // The firmware of a unit linked in its bootloader runs: named anew.
    row("boot session left", "own version", true, "I F");
    // A linked unit is never renamed: only a new session identifies.
    row("poll pass", "other serial", true, "-");
    row("in doubt", "other serial", true, "-");
    row("after a restart", "own bootloader", true, "-");
    row("bootloader visit", "other serial", false, "-");
    row("boot session", "own version", true, "-");
    row("restore's login wait", "other serial", true, "-");
}

// The handshake's verdict goes through the table too: who the unit is
// changes only while no unit is linked.
void TestUnitBeliefs::handshakeIdentifiesOnlyWhileSearching()
{
    QFETCH(QString, state);
    QFETCH(QString, line);
    QFETCH(bool, runsHere);
    QFETCH(QString, expected);
    Rig rig;
    rig.enter(state);
    if (QTest::currentTestFailed())
        return;
    const QString versionLine = rig.unit.versionLine();
    const QString serial = rig.unit.serial();
    const bool boot = rig.unit.bootSession();
    const bool firmwareStarted = rig.unit.firmwareStartedInBootSession();
    const UnitBeliefs::State before = rig.unit.state();
    const QString text = lines().value(line);
    const UnitBeliefs::Step step = rig.unit.takeIdentification(text, runsHere);

    const QStringList flags = expected.split(' ');
    QCOMPARE(step.identified, flags.contains("I"));
    QCOMPARE(step.askFeatures, flags.contains("F"));
    QVERIFY(!step.queue && !step.restarted && !step.heldWrites && step.otherUnit.isEmpty());
    QCOMPARE(stateName(rig.unit.state()), stateName(before));
    if (flags.contains("I")) {
        QCOMPARE(rig.unit.versionLine(), text);
        QCOMPARE(rig.unit.kind(), QStringLiteral("BMS2"));
        QCOMPARE(rig.unit.serial(), unitlines::serialOf(text));
        QVERIFY(!rig.unit.serial().isNull());
        QCOMPARE(rig.unit.version(), unitlines::versionOf(text));
        QCOMPARE(rig.unit.bootSession(), flags.contains("B"));
        QVERIFY(!rig.unit.firmwareStartedInBootSession());
        // Its own version reply names it from now on.
        QVERIFY(rig.unit.namesLinkedUnit(text));
    } else {
        QCOMPARE(rig.unit.versionLine(), versionLine);
        QCOMPARE(rig.unit.serial(), serial);
        QCOMPARE(rig.unit.bootSession(), boot);
        QCOMPARE(rig.unit.firmwareStartedInBootSession(), firmwareStarted);
    }
}

// The user's answer to the login box is the user's: no line of the unit,
// not even the level answer the login waits for, stands in for it.
void TestUnitBeliefs::loginBoxHearsOnlyTheUser()
{
    Rig rig;
    rig.link(kOwn);
    rig.unit.take(UnitBeliefs::Act::LoginAwaited, kT0);
    rig.unit.take(UnitBeliefs::Act::LoginBoxUp, kT0);
    rig.ask(UnitQuestions::Kind::Level, "PW1,?");
    QVERIFY(rig.unit.take(rig.ctx, "PW1,2", kT0 + 1).levelAnswer);
    QVERIFY(rig.unit.loginAccepted());
    QVERIFY(!rig.unit.loginBoxAnswered());
    rig.unit.take(UnitBeliefs::Act::LoginBoxAnswered, kT0);
    QVERIFY(rig.unit.loginBoxAnswered());
    // The next box waits for its own answer.
    rig.unit.take(UnitBeliefs::Act::LoginBoxUp, kT0);
    QVERIFY(!rig.unit.loginBoxAnswered());
}

// What each of the program's acts changes, from beliefs and waits that all
// hold something: exactly what its row names, nothing else.
void TestUnitBeliefs::everyActChangesOnlyItsOwn_data()
{
    QTest::addColumn<UnitBeliefs::Act>("act");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QStringList>("changed");
    using A = UnitBeliefs::Act;
    const QString own = QStringLiteral("1E240");
    QTest::newRow("version asked") << A::VersionAsked << QString() << QStringList{"query", "in doubt"};
    QTest::newRow("mode requested") << A::ModeRequested << QString() << QStringList{"crossed"};
    QTest::newRow("crossed mode request") << A::CrossedModeRequest << own << QStringList{"crossed"};
    QTest::newRow("crossed, no serial") << A::CrossedModeRequest << QString() << QStringList{};
    QTest::newRow("factory defaults") << A::FactoryDefaultsSent << QString() << QStringList{"mode"};
    QTest::newRow("login awaited") << A::LoginAwaited << QString() << QStringList{"awaited", "accepted"};
    QTest::newRow("login not awaited") << A::LoginNotAwaited << QString() << QStringList{"accepted"};
    QTest::newRow("login box up") << A::LoginBoxUp << QString() << QStringList{"box"};
    QTest::newRow("login box answered") << A::LoginBoxAnswered << QString() << QStringList{};
    QTest::newRow("reset sent") << A::ResetSent << QString() << QStringList{};
    QTest::newRow("reset over") << A::ResetOver << QString() << QStringList{"reset"};
    QTest::newRow("unit answer awaited") << A::UnitAnswerAwaited << QString() << QStringList{"unit"};
    QTest::newRow("challenge wait begun") << A::ChallengeWaitBegun << QString() << QStringList{"replies"};
    QTest::newRow("challenge asked") << A::ChallengeAsked << QString() << QStringList{"challenge"};
    QTest::newRow("challenge wait ended") << A::ChallengeWaitEnded << QString() << QStringList{};
    QTest::newRow("lines dropped") << A::LinesDropped << QString() << QStringList{"open"};
    QTest::newRow("level forgotten") << A::LevelForgotten << QString() << QStringList{"level", "open"};
    QTest::newRow("link ended") << A::LinkEnded << QString() << QStringList{"mode", "linked"};
    // Its restore, running, ends with it.
    QTest::newRow("session ended") << A::SessionEnded << QString()
                                   << QStringList{"query", "mode", "level", "features", "open", "restoring", "kept",
                                                  "fresh"};
    // Where the link is; an act that ends a place finds it taken.
    QTest::newRow("session started") << A::SessionStarted << QString() << QStringList{"linked"};
    QTest::newRow("restore held") << A::RestoreHeld << QString() << QStringList{"kept"};
    QTest::newRow("restore hold released") << A::RestoreHoldReleased << QString() << QStringList{"kept"};
    QTest::newRow("update starting") << A::UpdateStarting << QString() << QStringList{"starting", "kept"};
    QTest::newRow("update start over") << A::UpdateStartOver << QString() << QStringList{"starting", "kept"};
    QTest::newRow("update runs") << A::UpdateRuns << QString() << QStringList{"update", "kept"};
    QTest::newRow("update over") << A::UpdateOver << QString() << QStringList{"update", "kept"};
    QTest::newRow("restore runs") << A::RestoreRuns << QString() << QStringList{"restoring", "kept"};
    QTest::newRow("restore over") << A::RestoreOver << QString() << QStringList{"restoring", "kept"};
    // The login after an update, and the user's answers.
    QTest::newRow("login wait begun") << A::LoginWaitBegun << QString()
                                      << QStringList{"awaited", "accepted", "met other"};
    QTest::newRow("login met other unit") << A::LoginMetOtherUnit << QString() << QStringList{"met other"};
    QTest::newRow("obsolete asked") << A::ObsoleteAsked << QString()
                                    << QStringList{"obsolete answered", "obsolete accepted"};
    QTest::newRow("obsolete answered") << A::ObsoleteAnswered << QString() << QStringList{"obsolete answered"};
    QTest::newRow("obsolete yes") << A::ObsoleteYes << QString() << QStringList{"obsolete accepted"};
    QTest::newRow("obsolete no") << A::ObsoleteNo << QString() << QStringList{"obsolete accepted"};
    QTest::newRow("obsolete yes kept") << A::ObsoleteYesKept << QString() << QStringList{"obsolete yes"};
    QTest::newRow("obsolete yes forgotten") << A::ObsoleteYesForgotten << QString() << QStringList{"obsolete yes"};
    // The gate's, on a run the unit confirmed. A write offered takes the
    // serial column: "write", "reset" or "query" (it changes nothing);
    // "doubted": the unit was doubted before the act; "held": and a write
    // offered then waits for its answer.
    QTest::newRow("run begun") << A::RunBegun << QString() << QStringList{"fresh"};
    QTest::newRow("run ended") << A::RunEnded << QString() << QStringList{"fresh", "fresh again"};
    QTest::newRow("unit doubted") << A::UnitDoubted << QString() << QStringList{"fresh"};
    QTest::newRow("write offered") << A::WriteOffered << "write" << QStringList{};
    QTest::newRow("query offered") << A::WriteOffered << "query" << QStringList{};
    // Nothing passes until the restarted unit names itself after a sign of
    // its restart.
    QTest::newRow("reset offered") << A::WriteOffered << "reset"
                                   << QStringList{"fresh", "closed", "in doubt", "fresh again"};
    QTest::newRow("write offered after a doubt") << A::WriteOffered << "doubted"
                                                 << QStringList{"holding", "fresh again"};
    QTest::newRow("write offered behind a held one") << A::WriteOffered << "held" << QStringList{"fresh again"};
    QTest::newRow("gate's query not sent") << A::GateQueryNotSent << "held" << QStringList{"holding"};
    QTest::newRow("gate's query not yet overdue") << A::GateQueryOverdue << "held" << QStringList{"fresh again"};
    QTest::newRow("nothing held goes") << A::HeldWritesGo << QString() << QStringList{};
    // For the unit linked, once it runs the image's version.
    QTest::newRow("restore armed") << A::RestoreArmed << QString() << QStringList{"armed"};
    QTest::newRow("restore disarmed") << A::RestoreDisarmed << QString() << QStringList{"armed"};
}

void TestUnitBeliefs::everyActChangesOnlyItsOwn()
{
    QFETCH(UnitBeliefs::Act, act);
    QFETCH(QString, serial);
    QFETCH(QStringList, changed);
    using A = UnitBeliefs::Act;
    using K = UnitQuestions::Kind;
    Rig rig;
    rig.link(kOwn);
    qint64 t = kT0;
    // A run of confirmed writes, its unit's answer heard.
    rig.unit.take(A::RunBegun, t);
    rig.ask(K::Version, "VR1,?");
    QVERIFY(rig.unit.take(rig.ctx, kOwn, ++t).unitAnswered);
    QVERIFY(rig.unit.gate().isFresh());
    // One challenge asked and answered, the wait over.
    rig.unit.take(A::ChallengeWaitBegun, t);
    rig.unit.take(A::ChallengeAsked, t);
    rig.ask(K::Mode, "CM2,?");
    QVERIFY(rig.unit.take(rig.ctx, "CM2,00,1234", ++t).queue);
    rig.ask(K::Features, "FP1,?");
    QVERIFY(rig.unit.take(rig.ctx, "FP1,20,00000001,0,0,0", ++t).queue);
    rig.ask(K::Mode, "CM1,1");
    QVERIFY(rig.unit.take(rig.ctx, "CM1,01", ++t).queue);
    // The login answered: the level, and the wait ended with it.
    rig.unit.take(A::LoginAwaited, t);
    rig.ask(K::Level, "PW1,?");
    QVERIFY(rig.unit.take(rig.ctx, "PW1,2", ++t).levelAnswer);
    rig.unit.take(A::ResetSent, t);
    rig.unit.take(A::LoginBoxAnswered, t);
    // A job's mode request crossed the unit's restart; a level question is
    // open.
    if (act == A::ModeRequested)
        rig.unit.take(A::CrossedModeRequest, t, QStringLiteral("0001E240"));
    // The place the act ends is taken first.
    const QMap<A, QList<A>> takenBefore{
        {A::SessionEnded, {A::RestoreRuns}},
        {A::SessionStarted, {A::LinkEnded}},
        {A::RestoreHoldReleased, {A::RestoreHeld}},
        {A::UpdateStartOver, {A::UpdateStarting}},
        {A::UpdateOver, {A::UpdateRuns}},
        {A::RestoreOver, {A::RestoreRuns}},
        {A::LoginWaitBegun, {A::LoginMetOtherUnit}},
        {A::ObsoleteAsked, {A::ObsoleteYes, A::ObsoleteAnswered}},
        {A::ObsoleteNo, {A::ObsoleteYes}},
        {A::ObsoleteYesForgotten, {A::ObsoleteYesKept}},
        {A::RestoreDisarmed, {A::RestoreArmed}},
    };
    const auto arm = [&rig](qint64 at) { rig.unit.take(A::RestoreArmed, at, 0x1E240u, QStringLiteral("2.1.4")); };
    for (const A first : takenBefore.value(act))
        first == A::RestoreArmed ? arm(t) : void(rig.unit.take(first, t));
    int handedOver = 0;
    int dropped = 0;
    const auto offer = [&](const QString& what) {
        return IdentityGate::Offer{what != "query", what == "reset", [&] { ++handedOver; }, [&] { ++dropped; }};
    };
    if (serial == "doubted" || serial == "held")
        rig.unit.take(A::UnitDoubted, t);
    if (serial == "held")
        QCOMPARE(rig.unit.take(A::WriteOffered, t, offer("write")), IdentityGate::Admit::HeldAsk);
    rig.ask(K::Level, "PW1,?");

    const auto held = [&rig] {
        return QMap<QString, QVariant>{
            {"query", rig.unit.lastVersionQueryMs()},
            {"mode", rig.unit.configMode()},
            {"level", rig.unit.level()},
            {"features", rig.unit.featuresValid()},
            {"awaited", rig.unit.loginAwaited()},
            {"accepted", rig.unit.loginAccepted()},
            {"box", rig.unit.loginBoxAnswered()},
            {"reset", rig.unit.resetPending()},
            {"unit", rig.unit.unitAnswered()},
            {"challenge", rig.unit.challengeAwaited()},
            {"replies", rig.unit.challengeReplies()},
            {"linked", rig.unit.linked()},
            {"kept", rig.unit.kept()},
            {"starting", rig.unit.updateStarting()},
            {"update", rig.unit.updateRunning()},
            {"restoring", rig.unit.restoring()},
            {"met other", rig.unit.loginMetOtherUnit()},
            {"obsolete answered", rig.unit.obsoleteAnswered()},
            {"obsolete accepted", rig.unit.obsoleteAccepted()},
            {"obsolete yes", rig.unit.obsoleteYesStands()},
            {"fresh", rig.unit.gate().isFresh()},
            {"holding", rig.unit.gate().isHolding()},
            {"closed", rig.unit.gate().isClosed()},
            {"in doubt", rig.unit.inDoubt(0)},
            {"armed", rig.unit.armedRestore().serial},
        };
    };
    const QMap<QString, QVariant> before = held();
    QCOMPARE(before.value("mode"), QVariant(act != A::SessionStarted));
    QCOMPARE(before.value("level"), QVariant(2));
    QCOMPARE(before.value("accepted"), QVariant(true));
    QCOMPARE(before.value("replies"), QVariant(1));
    QCOMPARE(before.value("features"), QVariant(true));
    if (act == A::RestoreArmed)
        arm(kT0 + 100);
    else if (act != A::WriteOffered)
        rig.unit.take(act, kT0 + 100, serial);
    else if (serial == "held")
        QCOMPARE(rig.unit.take(act, kT0 + 100, offer("write")), IdentityGate::Admit::Held);
    else if (serial == "doubted")
        QCOMPARE(rig.unit.take(act, kT0 + 100, offer("write")), IdentityGate::Admit::HeldAsk);
    else
        QCOMPARE(rig.unit.take(act, kT0 + 100, offer(serial)), IdentityGate::Admit::Now);
    const QMap<QString, QVariant> after = held();
    // What was held is given up only by the act that gives it up; nothing
    // goes before the unit's answer.
    QCOMPARE(handedOver, 0);
    QCOMPARE(dropped, changed.contains("holding") && act != A::WriteOffered ? 1 : 0);

    QStringList seen;
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        if (after.value(it.key()) != it.value())
            seen << it.key();
    // The level question asked before is still open...
    if (!rig.unit.take(rig.ctx, "PW1,1", kT0 + 110).levelAnswer)
        seen << "open";
    // ...and the unit's next version reply tells it to leave a crossed mode.
    rig.ask(K::Version, "VR1,?");
    if (rig.unit.take(rig.ctx, kOwn, kT0 + 120).leaveMode != (act == A::ModeRequested))
        seen << "crossed";
    // That answer, to a question asked after the act, confirms the run again.
    if (!rig.unit.gate().isFresh())
        seen << "fresh again";
    std::sort(seen.begin(), seen.end());
    std::sort(changed.begin(), changed.end());
    QCOMPARE(seen, changed);
}

// The transports read and set where the link is through the beliefs: each
// its own session, and the restore's hold keeps the unit only on the
// transport its session runs on (a transport given up keeps nothing).
void TestUnitBeliefs::placeIsThatOfItsTransport()
{
    using S = UnitBeliefs::State;
    UnitBeliefs unit;
    QVERIFY(unit.takeIdentification(kOwn, true).identified);
    const int first = 0, second = 0;
    LinkPlaceFlag linkedFirst(LinkPlaceFlag::Linked, &first, &unit);
    LinkPlaceFlag linkedSecond(LinkPlaceFlag::Linked, &second, &unit);
    LinkPlaceFlag heldFirst(LinkPlaceFlag::RestoreHeld, &first, &unit);
    LinkPlaceFlag unbound(LinkPlaceFlag::Linked, &first);
    QCOMPARE(stateName(unit.state()), stateName(S::Searching));
    linkedFirst = true;
    unbound = true;
    QVERIFY(linkedFirst && !linkedSecond && !unbound);
    heldFirst = true;
    QCOMPARE(stateName(unit.state()), stateName(S::Kept));
    QVERIFY(!unit.gateAppliesOn(&first));
    // The session moves to the second transport; the first one's end, late,
    // does not end it.
    linkedSecond = true;
    linkedFirst = false;
    QVERIFY(!linkedFirst && linkedSecond && heldFirst);
    QCOMPARE(stateName(unit.state()), stateName(S::Linked));
    QVERIFY(unit.gateAppliesOn(&second) && !unit.gateAppliesOn(&first));
    heldFirst = false;
    QVERIFY(!heldFirst);
}

// The waits that ask who answers, whatever is linked, read the serials of
// the version replies taken since they last looked; noise names none.
void TestUnitBeliefs::versionReplySerialsReachTheWaits()
{
    Rig rig;
    rig.enter("restore's login wait");
    quint64 mark = 0;
    QCOMPARE(rig.unit.versionReplySerialsAfter(&mark), QVector<quint32>{});
    rig.ask(UnitQuestions::Kind::Version, "VR1,?");
    qint64 t = kT0;
    for (const char* line : {"other serial", "three fields", "empty serial", "own version"})
        rig.unit.take(rig.ctx, lines().value(line), ++t);
    QCOMPARE(rig.unit.versionReplySerialsAfter(&mark), (QVector<quint32>{0xABCDEF, 0x1E240}));
    QCOMPARE(rig.unit.versionReplySerialsAfter(&mark), QVector<quint32>{});
    // Only the last ones are kept for a wait that looks late.
    rig.ask(UnitQuestions::Kind::Version, "VR1,?");
    for (int i = 0; i < 100; ++i)
        rig.unit.take(rig.ctx, QStringLiteral("VR1,BMS2,%1,2.1.4.2").arg(i, 8, 16, QLatin1Char('0')), ++t);
    const QVector<quint32> late = rig.unit.versionReplySerialsAfter(&mark);
    QCOMPARE(late.size(), 64);
    QCOMPARE(late.last(), 99u);
}

// The user's Yes to a firmware too old for this tool holds for that unit as
// long as it runs that firmware, and for no other.
void TestUnitBeliefs::obsoleteYesHoldsForItsUnitAndFirmware()
{
    using A = UnitBeliefs::Act;
    UnitBeliefs unit;
    QVERIFY(unit.takeIdentification(QStringLiteral("VR1,BMS2,0001E240,1.9.0"), false).identified);
    QVERIFY(!unit.obsoleteYesStands());
    unit.take(A::ObsoleteYesKept, kT0);
    QVERIFY(unit.obsoleteYesStands());
    QString version;
    QVERIFY(unit.obsoleteYesFor(0x1E240, &version));
    QCOMPARE(version, QStringLiteral("1.9.0"));
    QVERIFY(!unit.obsoleteYesFor(0xABCDEF, &version));
    for (const char* other : {"VR1,BMS2,0001E240,1.9.1", "VR1,BMS2,00ABCDEF,1.9.0"}) {
        UnitBeliefs again;
        again.takeIdentification(QStringLiteral("VR1,BMS2,0001E240,1.9.0"), false);
        again.take(A::ObsoleteYesKept, kT0);
        // A new session names the unit anew.
        again.takeIdentification(QString::fromLatin1(other), false);
        QVERIFY2(!again.obsoleteYesStands(), other);
    }
    unit.take(A::ObsoleteYesForgotten, kT0);
    QVERIFY(!unit.obsoleteYesStands() && !unit.obsoleteYesFor(0x1E240, &version));
}

// More features than this tool knows: said when two answers agree, once a
// session however often the unit says it again.
void TestUnitBeliefs::unknownFeaturesAreSaidOnceASession()
{
    const QString many = QStringLiteral("FP1,AB,00000001,0,0,0");
    Rig rig;
    rig.link(kOwn);
    const auto answer = [&rig, &many](qint64 t) {
        rig.unit.asked(UnitQuestions::Kind::Features, "FP1,?", t);
        const UnitBeliefs::Step step = rig.unit.take(rig.ctx, many, t + 10);
        if (!step.queue)
            return false;
        return step.unsupportedMessage || rig.unit.takeUnsupportedMessageDue(t + UnitQuestions::kAnswerLimitMs + 1);
    };
    QVERIFY(answer(kT0));
    QVERIFY(rig.unit.featuresValid());
    QVERIFY(!answer(kT0 + 20000));
    QVERIFY(rig.unit.featuresValid());
    rig.unit.take(UnitBeliefs::Act::SessionEnded, kT0 + 40000);
    QVERIFY(answer(kT0 + 40000));
}

void TestUnitBeliefs::onlyAnAnswerAskedForAfterTheWriteReleasesIt_data()
{
    QTest::addColumn<QString>("before");  // the version query before the write
    QTest::addColumn<int>("answersHeard"); // linked answers until the write goes
    QTest::newRow("none") << "none" << 1;
    QTest::newRow("open") << "open" << 2;
    QTest::newRow("never sent") << "withdrawn" << 1;
    // Replied to while no unit was linked: the reply was not taken.
    QTest::newRow("handshake's") << "handshake" << 1;
    // Its reply was lost to line noise long ago.
    QTest::newRow("lost") << "lost" << 1;
    QTest::newRow("asked while it restarted") << "restart" << 1;
}

// The answer to a query sent before a write was typed may be read only after
// it (a switch box turned between): it names the unit that was behind the
// port then, and releases nothing. The answer to the write's own query does.
void TestUnitBeliefs::onlyAnAnswerAskedForAfterTheWriteReleasesIt()
{
    QFETCH(QString, before);
    QFETCH(int, answersHeard);
    Rig rig;
    if (before == "restart") {
        // Asked twice while it booted; it heard only the second.
        rig.link(kOwn);
        rig.unit.take(rig.ctx, unitlines::startBannerText(), kT0 - 20);
        rig.unit.asked(UnitQuestions::Kind::Version, "VR1,?", kT0 - 10);
        rig.unit.asked(UnitQuestions::Kind::Version, "VR1,?", kT0 - 5);
        QVERIFY(rig.unit.take(rig.ctx, kOwn, kT0 - 1).heldWrites == false);
        QVERIFY(!rig.unit.gate().isClosed());
    } else if (before != "none") {
        const qint64 askedMs = before == "lost" ? kT0 - UnitQuestions::kReplyLostMs - 100 : kT0;
        const quint64 earlier = rig.unit.asked(UnitQuestions::Kind::Version, "VR1,?", askedMs);
        if (before == "withdrawn")
            rig.unit.withdraw(UnitQuestions::Kind::Version, earlier);
        if (before == "handshake")
            QVERIFY(rig.unit.take(rig.ctx, kOwn, kT0 + 1).queue);
    }
    if (before != "restart")
        rig.link(kOwn);
    bool sent = false;
    bool dropped = false;
    QCOMPARE(rig.unit.take(UnitBeliefs::Act::WriteOffered, kT0 + 1,
                           {true, false, [&] { sent = true; }, [&] { dropped = true; }}),
             IdentityGate::Admit::HeldAsk);
    rig.ask(UnitQuestions::Kind::Version, "VR1,?");
    for (int i = 1; i <= answersHeard; ++i) {
        const UnitBeliefs::Step step = rig.unit.take(rig.ctx, kOwn, kT0 + 10 * i);
        QVERIFY(step.queue);
        QCOMPARE(step.heldWrites, i == answersHeard);
    }
    rig.unit.take(UnitBeliefs::Act::HeldWritesGo, kT0 + 100);
    QVERIFY(sent);
    QVERIFY(!dropped);
}

// A confirmed run in doubt (an echo that did not come) is confirmed only by
// an answer to a query sent after the doubt.
void TestUnitBeliefs::answerAskedForBeforeADoubtConfirmsNoRun()
{
    Rig rig;
    rig.link(kOwn);
    rig.unit.take(UnitBeliefs::Act::RunBegun, kT0);
    rig.ask(UnitQuestions::Kind::Version, "VR1,?");
    QVERIFY(rig.unit.take(rig.ctx, kOwn, kT0 + 1).queue);
    QVERIFY(rig.unit.gate().isFresh());
    rig.ask(UnitQuestions::Kind::Version, "VR1,?");
    rig.unit.take(UnitBeliefs::Act::UnitDoubted, kT0 + 1);
    QVERIFY(rig.unit.take(rig.ctx, kOwn, kT0 + 2).queue);
    QVERIFY(!rig.unit.gate().isFresh());
    rig.ask(UnitQuestions::Kind::Version, "VR1,?");
    QVERIFY(rig.unit.take(rig.ctx, kOwn, kT0 + 3).queue);
    QVERIFY(rig.unit.gate().isFresh());
    rig.unit.take(UnitBeliefs::Act::RunEnded, kT0 + 3);
}

// A write asked for while the gate hands over what an answer released (the
// next step of a job, a value typed then) came after that answer: it waits
// for one of its own, and the gate says a question is due for it.
void TestUnitBeliefs::writeAdmittedWhileTheGateHandsOverWaitsForItsOwnAnswer()
{
    Rig rig;
    rig.link(kOwn);
    bool firstSent = false;
    bool secondSent = false;
    using A = UnitBeliefs::Act;
    const auto second = [&] {
        firstSent = true;
        // Admitted from the hand-over, as another thread would meanwhile.
        QCOMPARE(rig.unit.take(A::WriteOffered, kT0 + 1, {true, false, [&] { secondSent = true; }, {}}),
                 IdentityGate::Admit::Held);
    };
    QCOMPARE(rig.unit.take(A::WriteOffered, kT0, {true, false, second, {}}), IdentityGate::Admit::HeldAsk);
    rig.ask(UnitQuestions::Kind::Version, "VR1,?");
    QVERIFY(rig.unit.take(rig.ctx, kOwn, kT0 + 10).heldWrites);
    QVERIFY(rig.unit.take(A::HeldWritesGo, kT0 + 11).askWho);
    QVERIFY(firstSent);
    QVERIFY(!secondSent);
    rig.ask(UnitQuestions::Kind::Version, "VR1,?");
    QVERIFY(rig.unit.take(rig.ctx, kOwn, kT0 + 20).heldWrites);
    QVERIFY(!rig.unit.take(A::HeldWritesGo, kT0 + 21).askWho);
    QVERIFY(secondSent);
}

QTEST_GUILESS_MAIN(TestUnitBeliefs)
#include "tst_unitbeliefs.moc"
