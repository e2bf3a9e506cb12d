// The log file as the user meets it in the window: two emulated units behind
// one cable, the log directory chosen from the Options menu. Each unit's
// lines go to its own file from its own first part, and a file that takes
// no line is said once while its lines wait for it. One window for the test.
#include "BmsGui.h"
#include "EmulatedUnit.h"
#include "LogWriter.h"
#include "PortRelay.h"
#include "ScriptedDialogs.h"
#include "ScriptedPrompter.h"
#include "TwoUnitsOnACable.h"
#include "WindowLink.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace windowlink;

namespace {

constexpr int kTimeoutMs = 40000;

} // namespace

class TestLogFile : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void anotherUnitsFileStartsAtItsFirstPart();
    void lostUnitsFileSaysWhy();
    void fileTakingNoLineIsSaidOnceAndLosesNothing_data();
    void fileTakingNoLineIsSaidOnceAndLosesNothing();

private:
    QString logFile(const QString& inDir, quint32 serial, int part) const
    {
        return QDir(inDir).filePath(LogWriter::fileName(serial, QDate::currentDate(), part));
    }
    EmulatedUnit& plugged() { return cable.pluggedInto() == 1 ? second : first; }

    QTemporaryDir dir;
    EmulatedUnit first{unitOptions("0000A001")};
    EmulatedUnit second{unitOptions("0000B002")};
    PortRelay cable;
    ScriptedDialogs dialogs;
    testkit::ScriptedPrompter prompter;
    std::unique_ptr<BMS_GUI> window;
};

void TestLogFile::initTestCase()
{
    prepareApplication(dir.path());
    QSettings().setValue("WriteLog", true);
    // The Status page's polls keep lines coming all along.
    QSettings().setValue("ActivePolling", true);
    // The first unit's file of today is full already (a sparse one): its
    // lines go to its part 1.
    {
        QFile full(logFile(dir.path(), 0xA001, 0));
        QVERIFY(full.open(QIODevice::WriteOnly));
        QVERIFY(full.resize(LogWriter::kDefaultMaxFileSize + 1));
    }
    QVERIFY(buildOnTwoUnits(dir.path(), first, second, cable, window, dialogs, prompter));
    QVERIFY(choosePort(*window, cable.portPath()));
    QTRY_COMPARE_WITH_TIMEOUT(window->bmsSerialNumber(), 0xA001u, kTimeoutMs);
}

void TestLogFile::cleanupTestCase()
{
    window.reset();
    cable.stop();
}

// The cable moves from the first unit (at its part 1 today) to the second,
// which has no file yet: the second unit's lines begin its part 0.
void TestLogFile::anotherUnitsFileStartsAtItsFirstPart()
{
    QTRY_COMPARE_WITH_TIMEOUT(window->logFilePath(), logFile(dir.path(), 0xA001, 1), kTimeoutMs);
    QVERIFY(fileText(logFile(dir.path(), 0xA001, 1)).contains(" SN:0000A001 version:"));

    cable.moveTo(1, 1200);
    QTRY_COMPARE_WITH_TIMEOUT(window->bmsSerialNumber(), 0xB002u, kTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(window->logFilePath(), logFile(dir.path(), 0xB002, 0), kTimeoutMs);
    QVERIFY(fileText(logFile(dir.path(), 0xB002, 0)).contains(" SN:0000B002 version:"));
    QVERIFY(!QFile::exists(logFile(dir.path(), 0xB002, 1)));
    QCOMPARE(QFileInfo(logFile(dir.path(), 0xA001, 0)).size(), LogWriter::kDefaultMaxFileSize + 1);
}

// The cable is pulled: the unit's own file says why its session ended, and
// the line does not wait for the next unit's file.
void TestLogFile::lostUnitsFileSaysWhy()
{
    QTRY_VERIFY_WITH_TIMEOUT(!window->logFilePath().isEmpty(), kTimeoutMs);
    const QString path = window->logFilePath();
    const int pluggedInto = cable.pluggedInto();
    cable.plugInto(-1);
    QTRY_VERIFY_WITH_TIMEOUT(isTrying(*window), kTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(fileText(path).contains(",0,Lost connection to BMS due to keep-alive expiry\n"), kTimeoutMs);
    cable.plugInto(pluggedInto);
    QTRY_VERIFY_WITH_TIMEOUT(!isTrying(*window) && window->logFilePath() == path, kTimeoutMs);
}

void TestLogFile::fileTakingNoLineIsSaidOnceAndLosesNothing_data()
{
    QTest::addColumn<QString>("obstacle");
    QTest::addColumn<QString>("error");
    // The file's place holds a device that takes no byte, as a full disk.
    QTest::newRow("disk full") << "/dev/full" << "No space left on device";
    // A folder where the file should be: it cannot be opened.
    QTest::newRow("cannot open") << "folder" << "Is a directory";
}

// The user chooses a directory whose file takes no line. The window says so
// once, naming the file and why, while the link goes on; once the file can
// be written, every line that waited is in it, in order.
void TestLogFile::fileTakingNoLineIsSaidOnceAndLosesNothing()
{
    QFETCH(QString, obstacle);
    QFETCH(QString, error);
    QTRY_VERIFY_WITH_TIMEOUT(!window->logFilePath().isEmpty(), kTimeoutMs);
    QTemporaryDir chosen;
    const QString path = QDir(chosen.path()).filePath(QFileInfo(window->logFilePath()).fileName());
    if (obstacle == "folder")
        QVERIFY(QDir().mkdir(path));
    else
        QVERIFY(QFile::link(obstacle, path));
    dialogs.warnings.clear();
    dialogs.directory = chosen.path();
    window->chooseLogDirAction()->trigger();

    ControlUnitSim& unit = plugged().cu();
    unit.reply("XM1,1");
    QTRY_COMPARE_WITH_TIMEOUT(dialogs.warnings.size(), 1, kTimeoutMs);
    QCOMPARE(dialogs.warnings.first().title, QString("Log file"));
    QCOMPARE(dialogs.warnings.first().text,
             QString("The log file %1 cannot be written: %2.\n\nLog lines wait in memory until it can be written; "
                     "past 20000 lines the oldest are dropped. Choose another directory with \"Choose Log File "
                     "Directory\" in the Options menu, or switch \"Write Log\" off.")
                 .arg(QDir::toNativeSeparators(path), error));
    // The link goes on meanwhile, and its lines find the file as it was.
    unit.reply("XM1,2");
    unit.clearReceived();
    QTRY_VERIFY_WITH_TIMEOUT(unit.received().size() >= 5, kTimeoutMs);

    // Room again: the next line brings the waiting ones.
    if (obstacle == "folder")
        QVERIFY(QDir(path).removeRecursively());
    else
        QVERIFY(QFile::remove(path));
    unit.reply("XM1,3");
    QTRY_VERIFY_WITH_TIMEOUT(fileText(path).contains(",0,XM1,3\n"), kTimeoutMs);
    const QString text = fileText(path);
    const int a = text.indexOf(",0,XM1,1\n"), b = text.indexOf(",0,XM1,2\n");
    QVERIFY2(a >= 0 && a < b && b < text.indexOf(",0,XM1,3\n"), qPrintable(text));
    QCOMPARE(dialogs.warnings.size(), 1);
}

QTEST_MAIN(TestLogFile)
#include "tst_log_file.moc"
