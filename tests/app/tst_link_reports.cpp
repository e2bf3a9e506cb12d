// What the window says about the link: a port that cannot be opened is named
// in the port row with the reason and what to do while the search goes on
// (cut to the row's room, whole in its tip, widening the window no more),
// and a good line with control bytes is logged as text and shown without
// them. The unit is the emulated one as ./scripts/run --emulator starts it;
// a port's refusal is injected at the port layer.
#include "ElidingLabel.h"
#include "EmulatedUnit.h"
#include "SerialPort.h"
#include "WindowLink.h"

#include <QApplication>
#include <QFile>
#include <QHelpEvent>
#include <QLabel>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

#include <atomic>
#include <cerrno>
#include <grp.h>
#include <unistd.h>

using namespace windowlink;

namespace {

// The group of the serial devices on Debian.
constexpr const char* kDeviceGroup = "dialout";

} // namespace

class TestLinkReports : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup() { SerialPort::setOpenFault(nullptr); }
    void portThatCannotBeOpenedIsExplained_data();
    void portThatCannotBeOpenedIsExplained();
    void controlBytesInAGoodLine();

private:
    QTemporaryDir dir_;
    EmulatedUnit unit_;
    ControlUnitSim& sim_ = unit_.cu();
    QString port_;
};

void TestLinkReports::initTestCase()
{
    port_ = dir_.filePath("ttyBMS0");
    QVERIFY(unit_.start(port_));
    listPorts({port_});
    // The emulator's device belongs to the serial devices' group, as an
    // adapter's does.
    const group* g = getgrnam(kDeviceGroup);
    if (!g || ::chown(QFile::encodeName(sim_.portPath()).constData(), uid_t(-1), g->gr_gid) != 0)
        QSKIP("cannot give the emulator's device to the serial devices' group");
}

void TestLinkReports::portThatCannotBeOpenedIsExplained_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("autoConnection");
    QTest::addColumn<QStringList>("texts");
    // Tests run as root, whom no device refuses: the port refuses here.
    QTest::newRow("not in the device's group, auto-connection")
        << EACCES << true
        << QStringList{port_, "permission denied", QString("Join the group \"%1\"").arg(kDeviceGroup),
                       "log in again"};
    QTest::newRow("held by another program")
        << EBUSY << false << QStringList{port_, "another program is using it", "Close that program"};
    QTest::newRow("adapter unplugged")
        << ENOENT << false << QStringList{port_, "not there", "Plug in the adapter"};
}

void TestLinkReports::portThatCannotBeOpenedIsExplained()
{
    QFETCH(int, error);
    QFETCH(bool, autoConnection);
    QFETCH(QStringList, texts);
    prepareApplication(dir_.path(), autoConnection);
    const QString port = port_;
    std::atomic<int> refused{0};
    SerialPort::setOpenFault([port, error, &refused](const QString& path) {
        if (path != port)
            return 0;
        ++refused;
        return error;
    });

    BMS_GUI w;
    if (!autoConnection)
        QVERIFY(choosePort(w, port_));
    QLabel* problem = w.portProblemLabel();
    QTRY_VERIFY_WITH_TIMEOUT(problem->isVisible(), kLinkTimeoutMs);
    for (const QString& part : texts)
        QVERIFY2(problem->text().contains(part), qPrintable(problem->text()));
    QVERIFY(isTrying(w));
    // The long text takes the row's room and widens the window no more: cut,
    // it is whole in its tip.
    QWidget* content = qobject_cast<QScrollArea*>(w.centralWidget())->widget();
    const int withText = content->sizeHint().width();
    problem->hide();
    const int without = content->sizeHint().width();
    problem->show();
    QCOMPARE(withText, without);
    auto* cut = qobject_cast<ElidingLabel*>(problem);
    QVERIFY(cut && cut->isElided());
    QVERIFY2(cut->shownText().endsWith(QChar(0x2026)) && cut->shownText().size() < problem->text().size(),
             qPrintable(cut->shownText()));
    // Cut, it shows why first: the port's name comes after the reason.
    QString why = problem->text().section(QStringLiteral(": "), 1);
    why[0] = why.at(0).toUpper();
    QString shown = cut->shownText();
    shown.chop(1);
    QVERIFY2(!shown.isEmpty() && (why + " (port " + port_ + ")").startsWith(shown), qPrintable(cut->shownText()));
    QHelpEvent hover(QEvent::ToolTip, problem->rect().center(), problem->mapToGlobal(problem->rect().center()));
    QApplication::sendEvent(problem, &hover);
    QTRY_COMPARE(QToolTip::text(), problem->text());
    QToolTip::hideText();
    // The search goes on, and the text is not said anew for every attempt.
    QSignalSpy said(w.communicator(), &Communicator::sigPortProblem);
    const int attempts = refused;
    QTRY_VERIFY_WITH_TIMEOUT(refused >= attempts + 2, kLinkTimeoutMs);
    QVERIFY(problem->isVisible());
    QCOMPARE(said.count(), 0);

    // Once the port can be opened the link comes, and the text goes.
    SerialPort::setOpenFault(nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(w.windowTitle(), titleLinkedTo(port_, "123456", "2.1.4.2"), kLinkTimeoutMs);
    QVERIFY(!problem->isVisible());
}

// A NUL inside a battery id: the log file stays text (grep would call it
// binary), the window shows the id as the unit's text without the byte.
void TestLinkReports::controlBytesInAGoodLine()
{
    prepareApplication(dir_.path());
    BMS_GUI w;
    // The unit's battery id holds a NUL and a control byte, whenever asked.
    const QString id = QString::fromLatin1("ID1,PACK\0-7\x01", 12);
    sim_.setHandler("ID1", [id](ControlUnitSim& sim, const ControlUnitSim::Sentence& query) {
        if (query.fields.value(0) == "?")
            sim.reply(id);
    });
    QVERIFY(choosePort(w, port_));
    QTRY_COMPARE_WITH_TIMEOUT(w.windowTitle(), titleLinkedTo(port_, "123456", "2.1.4.2"), kLinkTimeoutMs);
    sim_.reply(id);
    const auto idLabel = [&w] {
        for (QLabel* l : w.findChildren<QLabel*>())
            if (l->text().contains("PACK"))
                return l;
        return static_cast<QLabel*>(nullptr);
    };
    QTRY_VERIFY_WITH_TIMEOUT(idLabel() != nullptr, kLinkTimeoutMs);
    QCOMPARE(idLabel()->text(), QString("PACK-7"));

    QTRY_VERIFY_WITH_TIMEOUT(!w.logFilePath().isEmpty(), kLinkTimeoutMs);
    QByteArray log;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QFile file(w.logFilePath());
            log = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            return log.contains("ID1,PACK");
        }(),
        kLinkTimeoutMs);
    QVERIFY2(log.contains(",0,ID1,PACK\\x00-7\\x01\n"), log.constData());
    for (const char c : log)
        QVERIFY2(c == '\n' || static_cast<unsigned char>(c) >= 0x20, qPrintable(QString::number(int(c))));
}

QTEST_MAIN(TestLinkReports)
#include "tst_link_reports.moc"
