// The page base: the feature registry, the support question and sending.
#include "BasePage.h"
#include "FeatureBitmaps.h"
#include "FeatureSupportTable.h"
#include "FeedTransport.h"
#include "TestServices.h"
#include "Y5ProtocolHandler.h"

#include <QTest>

#include <stdexcept>

namespace {

// Builds a page over a feature table backed by a bitmap, so support follows the bitmap and not the
// version text passed to updateFeatureVisibility; the handler is reached only through the window
// services set in the constructor.
struct Fixture
{
    // The unit reports features 3 and 5 only.
    testkit::FeatureBitmap bitmap{3, 5};
    FeatureSupportTable table{&bitmap};
    FeedTransport transport;
    Y5ProtocolHandler handler{&transport};
    TestServices window;
    QWidget top;
    BasePage* page = new BasePage(nullptr, &transport, &top, &table);

    Fixture()
    {
        window.handler = &handler;
        page->setWindowServices(&window);
        top.show();
    }

    // A group (child of the page) and its entries (children of the group).
    QWidget* group(bool keep, const QList<QPair<int, int>>& entries, QList<QWidget*>* widgets = nullptr)
    {
        // Each widget is shown before it is registered, so every test starts from visible widgets
        // and any hidden one was hidden on purpose by the test.
        auto* g = new QWidget(page);
        g->show();
        page->registerFeatureGroup(g, keep);
        for (const auto& e : entries) {
            auto* w = new QWidget(g);
            w->show();
            // Each pair holds the feature id and a second value; the tests pass 1 for entries
            // whose visibility the page leaves alone (see the manual cases) and use -1 as an id
            // that is never supported.
            page->registerFeatureWidget(w, e.first, e.second);
            if (widgets)
                widgets->append(w);
        }
        return g;
    }
};

} // namespace

class TestBasePage : public QObject
{
    Q_OBJECT
private slots:
    void nullTransportIsRefused();
    void groupsFollowTheFirmware();
    void manualEntriesAreNeverShownByTheRegistry();
    void supportQuestionOnlyAnswers();
    void sendingGoesThroughTheHandlerUnlessFirmwareIsWritten();
};

void TestBasePage::nullTransportIsRefused()
{
    // A page built without a transport must throw std::invalid_argument at construction.
    QVERIFY_EXCEPTION_THROWN(BasePage(nullptr, nullptr, nullptr, nullptr), std::invalid_argument);
}

void TestBasePage::groupsFollowTheFirmware()
{
    Fixture f;
    QList<QWidget*> shown;
    // Entries 4 and -1 are both unsupported, so this group is hidden; the kept group stays shown
    // even though its only entry, 4, is unsupported.
    QWidget* unsupported = f.group(false, {{4, 0}, {-1, 0}});
    QWidget* kept = f.group(true, {{4, 0}});
    QWidget* mixed = f.group(false, {{4, 0}, {3, 0}}, &shown);
    QWidget* empty = f.group(false, {});
    // Hiding the mixed group and its feature-3 entry first shows that the update also brings back
    // what the firmware supports.
    mixed->hide();
    shown.at(1)->hide();
    f.page->updateFeatureVisibility("2.5.0");
    QVERIFY(unsupported->isHidden());
    QVERIFY(!kept->isHidden());
    QVERIFY(!mixed->isHidden());
    QVERIFY(shown.at(0)->isHidden());
    QVERIFY(!shown.at(1)->isHidden());
    QVERIFY(empty->isHidden());
    // One update asks the window services for exactly one relayout, however many groups changed.
    QCOMPARE(f.window.relayouts, 1);
}

void TestBasePage::manualEntriesAreNeverShownByTheRegistry()
{
    Fixture f;
    QList<QWidget*> w;
    QWidget* g = f.group(false, {{3, 1}, {4, 1}, {5, 0}}, &w);
    w.at(0)->hide();
    f.page->updateFeatureVisibility("2.5.0");
    QVERIFY(w.at(0)->isHidden()); // supported, manual: left hidden
    QVERIFY(w.at(1)->isHidden()); // unsupported, manual: hidden
    QVERIFY(!w.at(2)->isHidden());
    // The group stays shown because its feature-5 entry is supported and not manual.
    QVERIFY(!g->isHidden());
    w.at(0)->show();
    f.page->updateFeatureVisibility("2.5.0");
    QVERIFY(!w.at(0)->isHidden()); // supported, manual: left shown
}

void TestBasePage::supportQuestionOnlyAnswers()
{
    Fixture f;
    QList<QWidget*> w;
    QWidget* g = f.group(false, {{4, 0}, {5, 0}, {-1, 0}}, &w);
    QWidget* none = f.group(false, {{4, 0}});
    QWidget* empty = f.group(false, {});
    g->hide();
    QVERIFY(!f.page->isWidgetUnsupported(w.at(1)));
    QVERIFY(f.page->isWidgetUnsupported(w.at(0)));
    QVERIFY(f.page->isWidgetUnsupported(w.at(2)));
    // A hidden group still counts as supported through its feature-5 entry.
    QVERIFY(!f.page->isWidgetUnsupported(g));
    // A group whose entries are all unsupported and an empty group both answer unsupported, as
    // does a widget that was never registered.
    QVERIFY(f.page->isWidgetUnsupported(none));
    QVERIFY(f.page->isWidgetUnsupported(empty));
    QWidget stranger;
    QVERIFY(f.page->isWidgetUnsupported(&stranger));
    // Asking changed nothing on screen.
    QVERIFY(g->isHidden());
}

void TestBasePage::sendingGoesThroughTheHandlerUnlessFirmwareIsWritten()
{
    Fixture f;
    // The handler adds ",D7" and a carriage return to the name and arguments before the transport
    // receives them.
    f.page->sendSentence("VR1", ",?");
    QCOMPARE(f.transport.written, QByteArray("VR1,?,D7\r"));
    f.transport.written.clear();
    // While the handler reports a firmware update as running, sendSentence writes nothing.
    f.handler.updateRunning = true;
    f.page->sendSentence("VR1", ",?");
    QVERIFY(f.transport.written.isEmpty());
    f.handler.updateRunning = false;
    // sendRawSentence passes its text unchanged, without the suffix that sendSentence adds.
    f.page->sendRawSentence("#");
    QCOMPARE(f.transport.written, QByteArray("#"));
    f.transport.written.clear();
    // With the window services removed, the page has no handler, so nothing is written.
    f.page->setWindowServices(nullptr);
    f.page->sendSentence("VR1", ",?");
    QVERIFY(f.transport.written.isEmpty());
}

QTEST_MAIN(TestBasePage)
#include "tst_basepage.moc"
