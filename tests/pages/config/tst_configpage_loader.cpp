// The configuration page reads all parameters from the control-unit emulator
// through the real transport and protocol handler: progress in its dialog,
// the failure question answered by a script, "Hide", and the values other
// pages follow.
#include "FeatureBitmaps.h"
#include "ConfigPage.h"
#include "ConfigParam.h"
#include "ConfigParamLoader.h"
#include "FeatureSupportTable.h"
#include "HeldBox.h"
#include "ParamReplyWait.h"
#include "LinkedConfigPage.h"
#include "UserQuestion.h"

#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <map>
#include <mutex>

namespace {

// BehindLog: the unit sends its event log ahead of the reply, as it does when
// a status poll's query came just before.
enum Behaviour { Answer, ThirdTry, Never, BehindLog };
constexpr int kLogLines = 300; // 10 kB: 1.8 s of the wire, over three waits

QString idText(int id) { return QString::asprintf("%04X", id); }
quint32 valueOf(int id) { return quint32(id) * 3u + 1u; }

// The failure question with scripted answers, answered in the GUI thread as
// the window's box would be.
struct ScriptedAsker : QObject, UserQuestionAsker
{
    QList<int> answers;
    QList<int> askedIds;
    void ask(const UserQuestion& question, std::shared_ptr<UserAnswer> answer) override
    {
        QMetaObject::invokeMethod(this, [this, question, answer] {
            testkit::holdLikeABox();
            askedIds << question.paramId;
            answer->giveChoice(answers.isEmpty() ? int(ConfigParamLoader::Cancel) : answers.takeFirst());
        }, Qt::QueuedConnection);
    }
};

// The unit reports one feature no tab of the page declares: only the
// bench's own parameters are read.
constexpr int kBenchFeature = 159;
struct Bench : testkit::LinkedConfigPage
{
    testkit::FeatureBitmap bitmap{kBenchFeature};
    FeatureSupportTable features{&bitmap};
    ScriptedAsker asker;
    std::mutex mutex;
    std::map<int, Behaviour> behaviour;
    std::map<int, int> queries;
    QList<int> progress;

    ~Bench() { closePage(); }

    bool start()
    {
        link.sim.setHandler("CF2", [this](ControlUnitSim& sim, const ControlUnitSim::Sentence& s) {
            if (s.fields.size() != 2 || s.fields[1] != "?")
                return;
            const int id = s.fields[0].toInt(nullptr, 16);
            std::lock_guard<std::mutex> lock(mutex);
            const int n = ++queries[id];
            const Behaviour b = behaviour.count(id) ? behaviour[id] : Answer;
            if (b == BehindLog && n == 1)
                for (int i = 0; i < kLogLines; ++i)
                    sim.reply(QString::asprintf("LG1,%02X,0005,FFFFFFFF,32A33858", i & 0xFF));
            if (b == Answer || b == BehindLog || (b == ThirdTry && n == 3))
                sim.reply("CF2," + idText(id) + "," + QString::asprintf("%04X", valueOf(id)));
        });
        if (!LinkedConfigPage::start(&features, 0))
            return false;
        // Only the parameters a test adds are read: the tabs' own are left
        // out as if the firmware had none of them.
        for (ConfigParam* p : page->configParams())
            p->featureId = -1;
        page->setQuestionAsker(&asker);
        return true;
    }
    // Parameters of 16-bit ids from 0x0010 on (two editors for the first).
    void addParams(const QList<Behaviour>& kinds)
    {
        for (int i = 0; i < kinds.size(); ++i) {
            behaviour[0x0010 + i] = kinds[i];
            page->addConfigParam(0x0010 + i, kBenchFeature);
        }
        page->addConfigParam(0x0010, kBenchFeature);
    }
    bool startLoad()
    {
        if (!page->startParamLoader())
            return false;
        QProgressBar* bar = page->progressDialog()->findChild<QProgressBar*>();
        QObject::connect(bar, &QProgressBar::valueChanged, page.get(), [this](int v) {
            if (v > 0)
                progress << v;
        });
        return true;
    }
    bool finished(int timeoutMs = 10000)
    {
        QElapsedTimer t;
        t.start();
        while ((page->parametersLoading || page->paramLoader) && t.elapsed() < timeoutMs)
            QTest::qWait(10);
        return !page->parametersLoading && !page->paramLoader;
    }
    int queriesFor(int id)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return queries[id];
    }
    bool valid(int id) const { return page->paramSlot(id) && page->paramSlot(id)->valid; }
};

} // namespace

class TestConfigPageLoader : public QObject
{
    Q_OBJECT
private slots:
    // The page machinery alone: no tab declares parameters.
    void initTestCase()
    {
        ConfigPage::buildParameterTabs = false;
        // Replies counted per query must not time out on a loaded machine.
        ParamReplyWait::setReplyTimeoutMs(500);
    }
    void threeParametersReportProgress();
    void silentParameter_data();
    void silentParameter();
    void hideOnlyHides();
    void replyBehindTheUnitsOwnLines();
};

void TestConfigPageLoader::threeParametersReportProgress()
{
    Bench b;
    QVERIFY(b.start());
    b.addParams({Answer, Answer, Answer});
    // A parameter whose feature the firmware lacks is not read.
    b.page->addConfigParam(0x0020, -1);
    qRegisterMetaType<uint32_t>("uint32_t");
    QSignalSpy published(b.page.get(), &ConfigPage::sigConfigParamUpdate);
    QVERIFY(b.startLoad());
    QVERIFY(b.page->parametersLoading);
    QVERIFY(!b.page->startParamLoader()); // one reading at a time
    QVERIFY(b.finished());

    QCOMPARE(b.progress, (QList<int>{33, 66, 100}));
    for (int id : {0x0010, 0x0011, 0x0012}) {
        QVERIFY(b.valid(id));
        QCOMPARE(b.page->paramSlot(id)->value, valueOf(id));
        QCOMPARE(b.queriesFor(id), 1);
    }
    QCOMPARE(b.queriesFor(0x0020), 0);
    QVERIFY(!b.valid(0x0020));
    QVERIFY(b.asker.askedIds.isEmpty());
    // A completed reading closes its dialog and marks the page loaded.
    QTRY_VERIFY(b.page->progressDialog() == nullptr);
    QVERIFY(b.page->configurationLoaded);
    // Of these ids only 0x0010 is followed by other pages.
    QCOMPARE(published.size(), 1);
    QCOMPARE(published.at(0).at(0).toInt(), 0x0010);
    QCOMPARE(published.at(0).at(1).value<uint32_t>(), valueOf(0x0010));
}

void TestConfigPageLoader::silentParameter_data()
{
    QTest::addColumn<QList<int>>("kinds");
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<QList<int>>("expectedQuestions");
    QTest::addColumn<QList<int>>("expectedQueries");
    QTest::addColumn<bool>("lastRead");
    const int yes = ConfigParamLoader::Yes, all = ConfigParamLoader::YesToAll, cancel = ConfigParamLoader::Cancel;
    // ids 0x10.. in order; the third-try id raises no question.
    QTest::newRow("Yes asks again") << QList<int>{Never, ThirdTry, Never, Answer} << QList<int>{yes, yes}
                                    << QList<int>{0x10, 0x12} << QList<int>{3, 3, 3, 1} << true;
    QTest::newRow("Yes to All asks once") << QList<int>{Never, Answer, Never, Answer} << QList<int>{all}
                                          << QList<int>{0x10} << QList<int>{3, 1, 3, 1} << true;
    QTest::newRow("Cancel ends the reading") << QList<int>{Answer, Never, Answer, Answer} << QList<int>{cancel}
                                             << QList<int>{0x11} << QList<int>{1, 3, 0, 0} << false;
}

void TestConfigPageLoader::silentParameter()
{
    QFETCH(QList<int>, kinds);
    QFETCH(QList<int>, answers);
    QFETCH(QList<int>, expectedQuestions);
    QFETCH(QList<int>, expectedQueries);
    QFETCH(bool, lastRead);
    Bench b;
    QVERIFY(b.start());
    QList<Behaviour> behaviours;
    for (int k : kinds)
        behaviours << Behaviour(k);
    b.addParams(behaviours);
    b.asker.answers = answers;
    QVERIFY(b.startLoad());
    QVERIFY(b.finished());

    QCOMPARE(b.asker.askedIds, expectedQuestions);
    for (int i = 0; i < expectedQueries.size(); ++i)
        QCOMPARE(b.queriesFor(0x10 + i), expectedQueries[i]);
    QCOMPARE(b.valid(0x10 + kinds.size() - 1), lastRead);
    // Either way the dialog goes; only a completed reading counts as loaded.
    QTRY_VERIFY(b.page->progressDialog() == nullptr);
    QCOMPARE(b.page->configurationLoaded, lastRead);
}

void TestConfigPageLoader::hideOnlyHides()
{
    Bench b;
    QVERIFY(b.start());
    b.link.sim.setReplyDelay(40);
    b.addParams({Answer, Answer, Answer, Answer, Answer, Answer});
    QVERIFY(b.startLoad());
    QPointer<QProgressDialog> dialog = b.page->progressDialog();
    QVERIFY(dialog->isVisible());
    QTRY_VERIFY(!b.progress.isEmpty());
    QPushButton* hide = nullptr;
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
        if (button->text() == "Hide")
            hide = button;
    QVERIFY(hide);
    hide->click();
    QVERIFY(!dialog->isVisible());
    bool shownAgain = false;
    QElapsedTimer t;
    t.start();
    while (b.page->paramLoader && t.elapsed() < 10000) {
        shownAgain |= dialog && dialog->isVisible();
        QTest::qWait(5);
    }
    QVERIFY(b.finished());
    QVERIFY(!shownAgain);
    // The last reply reaches the page through the window's pump, which a
    // busy machine may run a moment after the reading ended.
    for (int id = 0x10; id < 0x16; ++id)
        QTRY_VERIFY2(b.valid(id), qPrintable(idText(id)));
}

// The wire at its real pace: the unit's own lines ahead of a reply hold it
// longer than three waits. The time they took on the wire is not counted
// against the reply: no question, the value read.
void TestConfigPageLoader::replyBehindTheUnitsOwnLines()
{
    Bench b;
    QVERIFY(b.start());
    b.link.sim.setPacing(true);
    b.addParams({Answer, BehindLog, Answer});
    QVERIFY(b.startLoad());
    QVERIFY(b.finished(30000));
    QCOMPARE(b.asker.askedIds, QList<int>{});
    QTRY_VERIFY(b.valid(0x11) && b.valid(0x12));
    QCOMPARE(b.page->paramSlot(0x11)->value, valueOf(0x11));
    QVERIFY(b.page->configurationLoaded);
}

QTEST_MAIN(TestConfigPageLoader)
#include "tst_configpage_loader.moc"
