/*
 * Tests LogWriter alone, with the application replaced by the Fixture's hooks: whether writing is
 * on, whether a unit is linked, a mirror of each line, the clock, and where write problems are
 * reported. Lines that arrive before a serial is set, while no unit is linked, or while the file
 * cannot be opened wait in a pending list. The next write that reaches an open file writes them
 * first, oldest first. File names carry the serial, the day and a part number, and a new part
 * begins once the size limit is passed. The tests also cover password masking, the
 * working-directory fallback, a write cut short by the file-size limit, the cap on waiting lines
 * and four concurrent writers.
 */
#include "LogWriter.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <csignal>
#include <sys/resource.h>
#include <vector>

namespace {
// The hooks read these members at every call, so a test changes the outcome of the next write just
// by assigning them. `linked` is atomic because writer threads read it.
struct Fixture
{
    QTemporaryDir dir;
    // The fixed clock gives the 14:03:07.042 stamp and the day in the file names that the tests
    // expect.
    QDateTime clock{QDate(2026, 1, 8), QTime(14, 3, 7, 42)};
    bool enabled = true;
    std::atomic<bool> linked{false};
    QStringList mirrored;
    QStringList problems;

    // The lambdas, in order, are: enabled, linked, mirror, clock and problem. They capture `this`,
    // so each test declares `fx` before the LogWriter, and the writer is destroyed first.
    LogWriter::Hooks hooks()
    {
        return {[this] { return enabled; }, [this] { return linked.load(); },
                [this](const QString& l) { mirrored << l; }, [this] { return clock; },
                [this](const QString& path, const QString& error) { problems << path + ": " + error; }};
    }
    QString path(const QString& name) const { return QDir(dir.path()).filePath(name); }
    // Returns an empty list if the file cannot be opened. SkipEmptyParts drops the empty entry
    // after the final newline.
    QStringList lines(const QString& name) const
    {
        QFile f(path(name));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromLatin1(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
};
} // namespace

class TstLogWriter : public QObject
{
    Q_OBJECT

private slots:
    void namesAndLineFormat()
    {
        QCOMPARE(LogWriter::fileName(123456, QDate(2026, 1, 8), 0), QString("BMS_SN123456_20260108.log"));
        QCOMPARE(LogWriter::fileName(123456, QDate(2026, 1, 8), 2), QString("BMS_SN123456_20260108_2.log"));
        QCOMPARE(LogWriter::fileName(0xFFFFFFFFu, QDate(2026, 12, 31), 0), QString("BMS_SN4294967295_20261231.log"));
        // The stamp is hh:mm:ss.zzz, then the level, then the text. The carriage return is dropped
        // and only one trailing newline remains.
        QCOMPARE(LogWriter::formatLine(QTime(14, 3, 7, 42), 0, "VR1,\r?\n"), QString("14:03:07.042,0,VR1,?\n"));
        QCOMPARE(LogWriter::formatLine(QTime(0, 0, 0, 5), 3, ""), QString("00:00:00.005,3,\n"));
    }

    void passwordsStayOutOfTheLog_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("logged");
        // Only a PW1 or PW2 sentence with a real value is masked; the "?" query and the empty
        // logout are logged as they stand.
        QTest::newRow("login") << "<-PW1,2222,5C" << "<-PW1,***";
        QTest::newRow("login not sent") << "Not sent: PW1,secret,01" << "Not sent: PW1,***";
        QTest::newRow("password change") << "<-PW2,newpass,A0" << "<-PW2,***";
        QTest::newRow("login query") << "<-PW1,?,D1" << "<-PW1,?,D1";
        QTest::newRow("logout") << "<-PW1,,7E" << "<-PW1,,7E";
        QTest::newRow("level reply") << "PW1,2,3C" << "PW1,2,3C";
        QTest::newRow("other sentence") << "<-VR1,?,D7" << "<-VR1,?,D7";
    }
    void passwordsStayOutOfTheLog()
    {
        QFETCH(QString, text);
        QFETCH(QString, logged);
        Fixture fx;
        LogWriter log(fx.hooks());
        log.write(text, 0);
        // mid(15) skips the "hh:mm:ss.zzz,0," prefix (12 + 3 characters), leaving the logged text.
        QCOMPARE(fx.mirrored.value(0).mid(15), logged);
    }

    void linesWaitUntilTheSerialIsKnownThenFollowTheLink()
    {
        Fixture fx;
        LogWriter log(fx.hooks());
        log.setRequestedDir(fx.dir.path());
        log.write("KEPO BMS Dadevoz Arezi started", 0);
        fx.clock = fx.clock.addMSecs(5);
        log.write("KEPO BMS Dadevoz Arezi v2.11.0", 0);
        // No serial has been set yet, so both lines wait and no file is open.
        QCOMPARE(log.pendingLineCount(), 2);
        QVERIFY(log.currentFilePath().isEmpty());

        fx.linked = true;
        log.setSerial(123456);
        log.write("<-VR1,?,D7", 0);
        // Only three lines are mirrored, which shows that a level-11 line is neither written nor
        // mirrored.
        log.write("too verbose", 11); // dropped, never written or kept
        QCOMPARE(fx.lines("BMS_SN123456_20260108.log"),
                 QStringList({"14:03:07.042,0,KEPO BMS Dadevoz Arezi started",
                              "14:03:07.047,0,KEPO BMS Dadevoz Arezi v2.11.0", "14:03:07.047,0,<-VR1,?,D7"}));
        QCOMPARE(fx.mirrored.size(), 3);

        // Link lost: the file closes and lines wait for the next unit.
        fx.linked = false;
        // With the link down this line waits, and it lands in the next unit's file: hence two
        // lines for serial 7 and still three for 123456.
        log.write("lost", 0);
        QVERIFY(log.currentFilePath().isEmpty());
        fx.linked = true;
        log.setSerial(7);
        log.write("next unit", 0);
        QCOMPARE(fx.lines("BMS_SN7_20260108.log").size(), 2);
        QCOMPARE(fx.lines("BMS_SN123456_20260108.log").size(), 3);

        // Midnight: the new day's file.
        fx.clock = QDateTime(QDate(2026, 1, 9), QTime(0, 0, 1));
        log.write("new day", 0);
        QCOMPARE(fx.lines("BMS_SN7_20260109.log"), QStringList({"00:00:01.000,0,new day"}));
    }

    void writeLogOffKeepsNothing()
    {
        Fixture fx;
        fx.enabled = false;
        LogWriter log(fx.hooks());
        log.write("x", 0);
        QCOMPARE(log.pendingLineCount(), 0);
        QVERIFY(fx.mirrored.isEmpty());
    }

    void partsFollowTheSizeLimit()
    {
        Fixture fx;
        // A sparse file already past the limit: waiting lines go to part 1.
        {
            QFile f(fx.path("BMS_SN5_20260108.log"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.resize(LogWriter::kDefaultMaxFileSize + 1));
        }
        LogWriter log(fx.hooks());
        log.setRequestedDir(fx.dir.path());
        log.write("waiting", 0);
        fx.linked = true;
        log.setSerial(5);
        log.write("first", 0);
        // Part 1 receives both the waiting line and "first"; part 0 keeps its size.
        QCOMPARE(fx.lines("BMS_SN5_20260108_1.log").size(), 2);

        // A write that passes the limit sends the next line to the next part.
        log.setMaxFileSize(60);
        // This line is still written to part 1 although it passes the 60-byte limit; only the next
        // line moves on to part 2.
        log.write("a line long enough to pass the small limit set above", 0);
        log.write("goes to part two", 0);
        QCOMPARE(fx.lines("BMS_SN5_20260108_2.log"), QStringList({"14:03:07.042,0,goes to part two"}));
    }

    void unopenableFileLosesNothing()
    {
        Fixture fx;
        // A directory where the file should be: the open fails.
        QVERIFY(QDir(fx.dir.path()).mkdir("BMS_SN9_20260108.log"));
        LogWriter log(fx.hooks());
        log.setRequestedDir(fx.dir.path());
        fx.linked = true;
        log.setSerial(9);
        log.write("one", 0);
        log.write("two", 0);
        // Both lines stay pending, and the failure is reported once, with the path and the
        // system's error text.
        QCOMPARE(log.pendingLineCount(), 2);
        // Told once, not at every line.
        QCOMPARE(fx.problems, QStringList{fx.path("BMS_SN9_20260108.log") + ": Is a directory"});
        QVERIFY(QDir(fx.path("BMS_SN9_20260108.log")).removeRecursively());
        log.write("three", 0);
        // Once the directory is gone, the third write brings the two waiting lines into the file
        // before itself.
        QCOMPARE(fx.lines("BMS_SN9_20260108.log").size(), 3);
        QCOMPARE(log.pendingLineCount(), 0);
        QCOMPARE(fx.problems.size(), 1);
    }

    // The disk fills up within a line: the line is in the file once, whole,
    // once there is room again (the file size limit stands for the disk).
    void lineCutShortIsWrittenWholeLater()
    {
        Fixture fx;
        LogWriter log(fx.hooks());
        log.setRequestedDir(fx.dir.path());
        fx.linked = true;
        log.setSerial(4);
        const QString text(25, QChar('a')); // 41 bytes a line
        rlimit before{};
        QVERIFY(getrlimit(RLIMIT_FSIZE, &before) == 0);
        // SIGXFSZ is ignored so that a write past RLIMIT_FSIZE fails with an error instead of
        // ending the test process.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = before;
        // A 100-byte limit lets the first two lines in and cuts the third one short.
        small.rlim_cur = 100;
        QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
        log.write(text + "1", 0);
        log.write(text + "2", 0);
        log.write(text + "3", 0); // 18 of its bytes fit
        // The limits are restored before the fourth write. The file must then hold each of the
        // four lines exactly once, whole, with no leftover bytes of the cut line.
        setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, oldHandler);
        QCOMPARE(fx.problems.size(), 1);
        log.write(text + "4", 0);
        QStringList whole;
        for (int i = 1; i <= 4; ++i)
            whole << "14:03:07.042,0," + text + QString::number(i);
        QCOMPARE(fx.lines("BMS_SN4_20260108.log"), whole);
    }

    void missingDirectoryFallsBackToTheWorkingDirectory()
    {
        Fixture fx;
        const QString old = QDir::currentPath();
        QDir::setCurrent(fx.dir.path());
        {
            LogWriter log(fx.hooks());
            log.setRequestedDir(fx.path("does/not/exist"));
            fx.linked = true;
            log.setSerial(1);
            log.write("x", 0);
            // The requested directory does not exist, so the file is created in the working
            // directory and requestedDir() reports that directory.
            QCOMPARE(QFileInfo(log.currentFilePath()).absolutePath(), QFileInfo(fx.dir.path()).absoluteFilePath());
            QCOMPARE(log.requestedDir(), QDir::currentPath());
        }
        // The working directory is restored only after the inner scope has destroyed the writer.
        QDir::setCurrent(old);
    }

    void waitingLinesAreCapped_data()
    {
        // False makes lines wait because no unit is linked; true links the unit but puts a folder
        // where the file should be.
        QTest::addColumn<bool>("fileRefuses"); // else no unit is linked
        QTest::newRow("no unit linked") << false;
        QTest::newRow("file cannot be opened") << true;
    }
    void waitingLinesAreCapped()
    {
        QFETCH(bool, fileRefuses);
        Fixture fx;
        const QString name = fx.path("BMS_SN2_20260108.log");
        LogWriter log(fx.hooks());
        log.setRequestedDir(fx.dir.path());
        if (fileRefuses) {
            QVERIFY(QDir().mkdir(name)); // a folder in the file's place
            fx.linked = true;
            log.setSerial(2);
        }
        const int extra = 5;
        for (int i = 0; i < LogWriter::kMaxPendingLines + extra; ++i)
            log.write(QString::number(i), 0);
        // After kMaxPendingLines + 5 writes, the five oldest lines ("0" to "4") have been dropped,
        // so the list holds exactly the cap.
        QCOMPARE(log.pendingLineCount(), LogWriter::kMaxPendingLines);
        if (fileRefuses)
            QVERIFY(QDir(name).removeRecursively());
        fx.linked = true;
        log.setSerial(2);
        log.write("linked", 0);
        const QStringList lines = fx.lines("BMS_SN2_20260108.log");
        // The file holds one notice naming the five dropped lines, then the kMaxPendingLines kept
        // lines, then "linked": the cap + 2 lines.
        QCOMPARE(lines.size(), LogWriter::kMaxPendingLines + 2);
        QVERIFY(lines.first().endsWith(",0,5 earlier log lines were dropped while they waited for the log file"));
        QVERIFY(lines.at(1).endsWith(",0,5")); // the oldest kept line
    }

    void concurrentWritersGiveWholeLines()
    {
        Fixture fx;
        fx.linked = true;
        // Only the enabled and linked hooks are given. The regex below accepts any time stamp, so
        // the test does not rely on the clock.
        LogWriter log({[] { return true; }, [&] { return fx.linked.load(); }, {}, {}, {}});
        log.setRequestedDir(fx.dir.path());
        log.setSerial(3);
        const int perThread = 2000;
        std::vector<QThread*> threads;
        for (int t = 0; t < 4; ++t) {
            threads.push_back(QThread::create([&log, t] {
                for (int i = 0; i < perThread; ++i)
                    log.write(QString("thread %1 line %2 ").arg(t).arg(i) + QString(40, QChar('a' + t)), 0);
            }));
            threads.back()->start();
        }
        for (QThread* th : threads) {
            // Each thread must finish its 2000 writes within 30 seconds; after that it is deleted.
            QVERIFY(th->wait(30000));
            delete th;
        }
        const QString name = QFileInfo(log.currentFilePath()).fileName();
        QFile f(QDir(fx.dir.path()).filePath(name));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromLatin1(f.readAll()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 4 * perThread);
        QRegularExpression whole("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3},0,thread (\\d) line \\d+ ([a-d])\\2{39}$");
        for (const QString& l : lines) {
            auto m = whole.match(l);
            QVERIFY2(m.hasMatch(), qPrintable(l));
            QCOMPARE(m.captured(2).at(0), QChar('a' + m.captured(1).toInt()));
        }
    }
};

// The writer needs no widgets, so this main creates only a core application.
QTEST_GUILESS_MAIN(TstLogWriter)
#include "tst_logwriter.moc"
