// What the user waits for in the program's own window: the real program
// started as a new process on a private X server, linked to the emulated
// control unit, which paces both directions at 57600 baud.
//
// The configuration read-out: the program on its Status page as it starts,
// its poll pass running and the unit answering the polls, the load question
// answered by a key press (Return on its Yes) as it shows, and in a second
// figure a second later, as a user who reads it first; the time from the
// first query to the last reply, as a
// ratio to what the wire must carry: every byte of every query and reply at
// 5,760 bytes/s plus the 3 ms pause before every query, and the share of the
// wire the unit's own sentences took meanwhile (its master-slave rows every
// second). Ids read twice count once in the bound.
//
// Beside it, the floor under that figure: the same kind of read-out by a bare
// client of a few lines on a unit of its own, every id the unit holds asked
// in turn with the same 3 ms pause after each reply, the port read as a
// program reads it (waiting in poll). What it loses beyond the bound belongs
// to the pseudo-terminal and the emulated unit, not to the program.
//
// "Load..." of a whole configuration file (the values the unit holds, as the
// page saves them): the Configuration page and "Load..." clicked with the
// pointer where a screen reader finds them, the file's name typed into the
// file dialog; the time from the first value written to the last echo, as a
// ratio to the bytes of every line and its echo at 5,760 bytes/s, the share
// of the wire the unit's own sentences took meanwhile (not its answers to the
// program's own question who answers, which no job needs), and for the values the
// rules correct after the file's lines the pauses the protocol puts before
// them (10 ms before the rules, 20 ms before each written value).
//
// The Configuration page's first showing: "Configuration" clicked in a window
// just started, the time until the page is on screen, as a ratio to 0.2 s.
//
// Several builds of the program are timed in turn, in one run:
//   BMS_BENCH_PROGRAMS=/path/a/bms-gui:/path/b/bms-gui bench_window
// BMS_BENCH_ROUNDS=N starts each build N times per figure (the median is
// shown). BMS_BENCH_WRAP="perf record -g -o FILE --" runs the program under a
// profiler. BMS_BENCH_GAPS=1 lists the gaps between a reply and the next
// query (or an echo and the next written line) that are over 10 ms longer
// than the wire and the protocol's pauses need, and what was asked or
// written twice.
#include "EmulatedUnit.h"
#include "ScreenReaderLookup.h"
#include "ScreenUser.h"
#include "VirtualScreen.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kBytesPerSecond = 57600.0 / 10.0; // 8 data bits, start and stop bit
constexpr double kQueryPauseS = 0.003;
constexpr double kReadOutGoal = 1.03;
constexpr double kFileLoadGoal = 1.05;
constexpr int kRounds = 2; // 1 with BMS_BENCH_QUICK (CI)
constexpr int kFindSeconds = 120;

struct Figures
{
    std::vector<double> readOut;
    std::vector<double> readOutLater; // the question answered a second after it showed
    std::vector<double> fileLoad;
    std::vector<double> firstClick; // seconds
};
std::vector<std::string> g_programs;
std::map<std::string, Figures> g_figures;
std::vector<double> g_bareReadOuts; // a bare client's read-outs: the floor under the program's

QString replyFor(quint16 id, quint32 value)
{
    const int digits = 2 << ((id >> 8) & 3);
    return QStringLiteral("CF2,%1,%2").arg(id, 4, 16, QLatin1Char('0')).toUpper().arg(value, digits, 16,
                                                                                     QLatin1Char('0')).toUpper();
}

// The program, started as a user starts it, with settings of its own that
// find the emulated unit on its own (auto-connection).
class ProgramRun
{
public:
    ~ProgramRun() { end(); }

    bool start(const std::string& program, const QString& port, const QString& home)
    {
        const QString config = home + "/.config";
        QDir().mkpath(config + "/KEPO");
        QFile conf(config + "/KEPO/KEPO BMS Dadevoz Arezi.conf");
        if (!conf.open(QIODevice::WriteOnly))
            return false;
        conf.write(QStringLiteral("[General]\nAutoConnection=true\nLogFileDir=%1\n").arg(home).toUtf8());
        conf.close();
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // What the program says goes with its home, for a failed run.
            const int out = open(qPrintable(home + "/program.out"), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(out, 2);
            setenv("HOME", qPrintable(home), 1);
            setenv("XDG_CONFIG_HOME", qPrintable(config), 1);
            setenv("XDG_CACHE_HOME", qPrintable(home + "/.cache"), 1);
            setenv("XDG_DATA_HOME", qPrintable(home + "/.local/share"), 1);
            setenv("BMS_SERIAL_PORTS", qPrintable(port), 1);
            setenv("QT_QPA_PLATFORM", "xcb", 1);
            if (chdir(qPrintable(home)) != 0)
                _exit(127);
            // A profiler may run the program (BMS_BENCH_WRAP="perf record -g --").
            const QByteArray wrap = qgetenv("BMS_BENCH_WRAP");
            if (!wrap.isEmpty())
                execl("/bin/sh", "sh", "-c", (wrap + " \"$0\"").constData(), program.c_str(),
                      static_cast<char*>(nullptr));
            else
                execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        return m_pid > 0;
    }
    void end()
    {
        if (m_pid <= 0)
            return;
        // A wrapper (a profiler) writes its record when the program ends.
        kill(m_pid, qEnvironmentVariableIsSet("BMS_BENCH_WRAP") ? SIGINT : SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
};

struct ReadOut
{
    double seconds = 0;
    double bound = 0;
    int ids = 0;
    int queries = 0;
    int otherBytes = 0;
    int polls = 0;       // the status pass's queries among the read-out's
    int pollsBefore = 0; // and before its first query
};

// A query of the Status page's poll pass ("BB1,?", ...).
bool isPoll(const ControlUnitSim::Received& r)
{
    return r.good && !r.sentence.startsWith(QLatin1String("CF2,")) && r.sentence.endsWith(QLatin1String(",?"));
}

// One of the unit's sentences on the wire.
struct OnWire
{
    double fromMs = 0;
    double toMs = 0;
    int bytes = 0;
    bool paramReply = false;
    // The answer to the program's own question who answers: no job needs
    // it, so no bound counts it.
    bool versionReply = false;
};
using Wire = std::vector<OnWire>;

// When each of the unit's sentences was on the wire (the record has when it
// was due): paced, one after the other, so one due while others are still
// going out follows them. A poll's long reply due just before the read-out's
// first query takes the wire in the read-out.
Wire asOnTheWire(const QList<ControlUnitSim::Sent>& sent)
{
    Wire wire;
    double freeMs = 0;
    for (const ControlUnitSim::Sent& s : sent) {
        OnWire w;
        w.fromMs = std::max(double(s.ms), freeMs);
        w.toMs = w.fromMs + s.bytes.size() / kBytesPerSecond * 1000;
        w.bytes = s.bytes.size();
        w.paramReply = s.bytes.startsWith("CF2,");
        w.versionReply = s.bytes.startsWith("VR1,");
        freeMs = w.toMs;
        wire.push_back(w);
    }
    return wire;
}

// What else the unit sent between two moments (its once-a-second master-slave
// rows and network frame, a poll's reply): the wire carries it between the
// replies. A sentence partly on the wire then counts in part.
int otherSentBytes(const Wire& wire, qint64 fromMs, qint64 toMs)
{
    double bytes = 0;
    for (const OnWire& w : wire) {
        const double overlap = std::min<double>(w.toMs, toMs) - std::max<double>(w.fromMs, fromMs);
        if (!w.paramReply && !w.versionReply && overlap > 0)
            bytes += w.bytes * overlap / (w.toMs - w.fromMs);
    }
    return int(bytes + 0.5);
}

// The bound with the unit's own sentences in it at the rate they came: a
// slow run meets more of them, and must not earn a larger bound for it.
double withOwnSentences(double boundS, int otherBytes, double tookS)
{
    const double share = tookS > 0 ? otherBytes / kBytesPerSecond / tookS : 0;
    return share < 1 ? boundS / (1 - share) : boundS;
}

// The usual gaps' time over the wire's need: where a few tenths of a
// millisecond per query go.
void printSmallGaps(std::vector<double> overMs)
{
    if (overMs.empty())
        return;
    std::sort(overMs.begin(), overMs.end());
    const auto at = [&overMs](double q) { return overMs[std::min(overMs.size() - 1, size_t(q * overMs.size()))]; };
    std::printf("  the others over the wire's need: median %.3f ms, 90%% %.3f ms, 99%% %.3f ms\n", at(0.5), at(0.9),
                at(0.99));
}

bool isQuery(const ControlUnitSim::Received& r)
{
    return r.good && r.sentence.startsWith(QLatin1String("CF2,")) && r.sentence.endsWith(QLatin1String(",?"));
}

// From the emulator's record: the read-out has ended once no query has come
// for a while (a query that goes unanswered is asked again within a third
// of a second).
bool readOutEnded(const QList<ControlUnitSim::Received>& rec, qint64 nowMs)
{
    for (int i = rec.size() - 1; i >= 0; --i)
        if (isQuery(rec[i]))
            return nowMs - rec[i].ms > 1500;
    return false;
}

ReadOut measureReadOut(const QList<ControlUnitSim::Received>& rec, const QList<ControlUnitSim::Sent>& dueSent,
                       const QMap<quint16, quint32>& values)
{
    const Wire sent = asOnTheWire(dueSent);
    ReadOut out;
    QSet<quint16> seen;
    double wireBytes = 0;
    qint64 firstMs = -1, lastMs = -1;
    int firstBytes = 0, lastReplyBytes = 0;
    qint64 previousMs = -1, previousNs = -1;
    std::vector<double> smallOvers;
    int previousReply = 0;
    const bool gaps = qEnvironmentVariableIsSet("BMS_BENCH_GAPS");
    QStringList between; // other sentences since the query before
    int betweenBytes = 0; // and their bytes
    double smallOverMs = 0, largeOverMs = 0; // time over the wire's need, in gaps under and over 10 ms of it
    for (const ControlUnitSim::Received& r : rec) {
        if (isPoll(r))
            ++(firstMs < 0 ? out.pollsBefore : out.polls);
        if (!isQuery(r)) {
            if (firstMs >= 0) {
                between << QStringLiteral("%1 %2").arg(r.ms).arg(QString::fromLatin1(r.raw));
                betweenBytes += r.raw.size() + 1;
            }
            continue;
        }
        const quint16 id = quint16(r.sentence.mid(4, 4).toUInt(nullptr, 16));
        const int queryBytes = r.raw.size() + 1; // and its carriage return
        const int replyBytes = ControlUnitSim::frame(replyFor(id, values.value(id))).size();
        ++out.queries;
        if (!seen.contains(id)) {
            seen.insert(id);
            wireBytes += queryBytes + replyBytes;
        } else if (gaps) {
            std::printf("  query %d (id %04X) asks again, %lld ms after the one before\n", out.queries, id,
                        static_cast<long long>(r.ms - previousMs));
        }
        if (firstMs < 0) {
            firstMs = r.ms;
            firstBytes = queryBytes;
        }
        if (gaps && previousMs >= 0) {
            // The reply's bytes back, the pause, the query's bytes out, and
            // what else went over the wire meanwhile: the status polls and
            // their answers, the unit's own rows.
            const int otherBytes = betweenBytes + otherSentBytes(sent, previousMs, r.ms);
            const double needMs = (previousReply + queryBytes + otherBytes) / kBytesPerSecond * 1000
                                  + kQueryPauseS * 1000;
            const double overMs = (r.ns - previousNs) / 1e6 - needMs;
            (overMs > 10 ? largeOverMs : smallOverMs) += overMs;
            if (overMs <= 10)
                smallOvers.push_back(overMs);
            if (overMs > 10)
                std::printf("  query %d (id %04X): %lld ms after the one before (the wire needs %.1f)%s%s\n",
                            out.queries, id, static_cast<long long>(r.ms - previousMs), needMs,
                            between.isEmpty() ? "" : "; between: ", qPrintable(between.join(QStringLiteral("; "))));
        }
        between.clear();
        betweenBytes = 0;
        previousMs = r.ms;
        previousNs = r.ns;
        previousReply = replyBytes;
        lastMs = r.ms;
        lastReplyBytes = replyBytes;
    }
    if (gaps) {
        std::printf("  over the wire's need: %.0f ms in gaps of 10 ms over or more, %.0f ms in the others\n",
                    largeOverMs, smallOverMs);
        printSmallGaps(smallOvers);
    }
    // Polls after the last query are not among the read-out's.
    for (int i = rec.size() - 1; i >= 0 && rec[i].ms > lastMs; --i)
        out.polls -= isPoll(rec[i]) ? 1 : 0;
    out.ids = seen.size();
    // From the pause before the first query to the last reply's last byte.
    out.seconds = (lastMs - firstMs) / 1000.0 + (firstBytes + lastReplyBytes) / kBytesPerSecond + kQueryPauseS;
    out.otherBytes = otherSentBytes(sent, firstMs, lastMs);
    out.bound = withOwnSentences(wireBytes / kBytesPerSecond + seen.size() * kQueryPauseS, out.otherBytes,
                                 out.seconds);
    return out;
}

struct FileLoad
{
    double seconds = 0;
    double bound = 0;
    int lines = 0;
    int writes = 0;
    int ruleWrites = 0;
    int otherBytes = 0;
};

// The protocol's own pauses around the rules' writes at the load's end: the
// load sleeps before it runs the rules, and a value the rules correct goes
// out after the pause every written value has.
constexpr double kRulesPauseS = 0.010;
constexpr double kValueWritePauseS = 0.020;

bool isWrite(const ControlUnitSim::Received& r)
{
    return r.good && r.sentence.startsWith(QLatin1String("CF2,")) && !r.sentence.endsWith(QLatin1String(",?"));
}

// The writes of the file load, from the first one on, against the bytes of
// each line and its echo; after the file's last line, the rules' writes with
// the pauses the protocol has them wait.
FileLoad measureFileLoad(const QList<ControlUnitSim::Received>& rec, const QList<ControlUnitSim::Sent>& dueSent,
                         const QString& lastFileLine)
{
    const Wire sent = asOnTheWire(dueSent);
    FileLoad out;
    QSet<QString> seen;
    bool fileWritten = false;
    double wireBytes = 0;
    double pausesS = 0;
    qint64 firstMs = -1, lastMs = -1, lastNs = -1;
    int firstBytes = 0, lastEchoBytes = 0;
    const bool gaps = qEnvironmentVariableIsSet("BMS_BENCH_GAPS");
    double smallOverMs = 0, largeOverMs = 0;
    std::vector<double> smallOvers;
    for (const ControlUnitSim::Received& r : rec) {
        if (!isWrite(r))
            continue;
        const int lineBytes = r.raw.size() + 1;
        const int echoBytes = ControlUnitSim::frame(r.sentence).size();
        ++out.writes;
        double pauseS = 0; // the protocol's pause before this write
        if (fileWritten && r.sentence != lastFileLine) {
            pauseS = (out.ruleWrites++ == 0 ? kRulesPauseS : 0) + kValueWritePauseS;
            pausesS += pauseS;
            wireBytes += lineBytes + echoBytes;
        } else if (!seen.contains(r.sentence)) {
            seen.insert(r.sentence);
            wireBytes += lineBytes + echoBytes;
        } else if (gaps) {
            std::printf("  write %d (%s) sent again, %lld ms after the one before\n", out.writes,
                        qPrintable(r.sentence), static_cast<long long>(r.ms - lastMs));
        }
        if (gaps && lastMs >= 0) {
            // The echo's bytes back, the next line's out, the unit's own
            // sentences meanwhile, and the pause the protocol gives a rule's
            // write.
            const double needMs = (lastEchoBytes + lineBytes + otherSentBytes(sent, lastMs, r.ms)) / kBytesPerSecond
                                      * 1000
                                  + pauseS * 1000;
            const double overMs = (r.ns - lastNs) / 1e6 - needMs;
            (overMs > 10 ? largeOverMs : smallOverMs) += overMs;
            if (overMs <= 10 && !fileWritten)
                smallOvers.push_back(overMs);
            if (overMs > 10)
                std::printf("  write %d (%s): %lld ms after the one before (the wire needs %.1f)\n", out.writes,
                            qPrintable(r.sentence), static_cast<long long>(r.ms - lastMs), needMs);
        }
        if (firstMs < 0) {
            firstMs = r.ms;
            firstBytes = lineBytes;
        }
        lastMs = r.ms;
        lastNs = r.ns;
        lastEchoBytes = echoBytes;
        fileWritten = fileWritten || r.sentence == lastFileLine;
    }
    if (gaps) {
        std::printf("  over the wire's need: %.0f ms in gaps of 10 ms over or more, %.0f ms in the others\n",
                    largeOverMs, smallOverMs);
        printSmallGaps(smallOvers);
    }
    out.lines = seen.size();
    out.seconds = (lastMs - firstMs) / 1000.0 + (firstBytes + lastEchoBytes) / kBytesPerSecond;
    out.otherBytes = otherSentBytes(sent, firstMs, lastMs);
    out.bound = withOwnSentences(wireBytes / kBytesPerSecond + pausesS, out.otherBytes, out.seconds);
    return out;
}

// The calibration values stay out of a saved file unless the user asks.
bool isCalibrationId(quint16 id)
{
    for (quint16 c : {0x1002, 0x1007, 0x1008, 0x1009, 0x1100, 0x1103, 0x1105})
        if (id == c)
            return true;
    return false;
}

// One start of the program against a unit of its own, as a user meets it.
class Session
{
public:
    explicit Session(ScreenUser& user) : m_user(user), m_unit(options()) {}
    ~Session()
    {
        m_run.end();
        m_unit.stop();
    }

    bool start(const std::string& program, std::string* error)
    {
        if (!m_home.isValid() || !m_unit.start(m_home.path() + "/ttyBMS0")) {
            *error = "the emulated unit did not start";
            return false;
        }
        m_user.drain();
        if (!m_run.start(program, m_home.path() + "/ttyBMS0", m_home.path())) {
            *error = "the program did not start";
            return false;
        }
        return true;
    }

    // The load question comes with the link: Return on its Yes, after
    // answerAfterMs (the user reads it), and the whole configuration is read.
    bool readConfiguration(int answerAfterMs, std::string* error)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        const xcb_window_t box = m_user.waitMapped("_NET_WM_WINDOW_TYPE_DIALOG", deadline);
        if (!box || !m_user.waitFocus(box, deadline)) {
            *error = "no load question within 60 s";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(answerAfterMs));
        m_user.pressKey(ScreenUser::kReturn);
        ControlUnitSim& cu = m_unit.cu();
        const auto readDeadline = Clock::now() + std::chrono::seconds(180);
        while (!readOutEnded(cu.received(), cu.elapsedMs()) && Clock::now() < readDeadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!readOutEnded(cu.received(), cu.elapsedMs())) {
            *error = "the read-out did not end within 180 s";
            return false;
        }
        // Three tries of one id last: the read stopped on the failure question.
        QList<QString> last;
        const QList<ControlUnitSim::Received> rec = cu.received();
        for (int i = rec.size() - 1; i >= 0 && last.size() < 3; --i)
            if (isQuery(rec[i]))
                last << rec[i].sentence;
        if (last.size() == 3 && last[0] == last[1] && last[1] == last[2]) {
            *error = "the read-out stopped on the failure question (" + last[0].toStdString()
                     + " asked three times; the emulator may not have run for a third of a second)";
            return false;
        }
        return true;
    }

    ReadOut readOut() { return measureReadOut(m_unit.cu().received(), m_unit.cu().sent(), m_unit.cu().params()); }

    // The file the page saves for this unit: every value it read, but the
    // calibration ones, in ascending id order.
    QString writeConfigurationFile()
    {
        QMap<quint16, quint32> read;
        const QMap<quint16, quint32> values = m_unit.cu().params();
        for (const ControlUnitSim::Received& r : m_unit.cu().received()) {
            const quint16 id = quint16(r.sentence.mid(4, 4).toUInt(nullptr, 16));
            if (isQuery(r) && !isCalibrationId(id))
                read.insert(id, values.value(id));
        }
        QString text = QStringLiteral("BMSCFG\r\n") + m_unit.cu().versionReply() + QStringLiteral("\r\n");
        for (auto it = read.cbegin(); it != read.cend(); ++it)
            text += replyFor(it.key(), it.value()) + QStringLiteral("\r\n");
        m_lastFileLine = read.isEmpty() ? QString() : replyFor(read.lastKey(), read.last());
        const QString path = m_home.path() + "/unit.bcf";
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(text.toLatin1()) < 0)
            return QString();
        return path;
    }

    // The Configuration page and "Load..." clicked where a screen reader
    // finds them, the file's name typed into the file dialog; waits until
    // the unit is reset at the load's end.
    bool loadFile(ScreenReaderLookup& reader, const QString& path, std::string* error)
    {
        m_unit.cu().clearReceived();
        if (!clickWhenShown(reader, QStringLiteral("Configuration"), false)
            || !clickWhenShown(reader, QStringLiteral("Load..."), true)) {
            *error = "the Configuration page's \"Load...\" was not found within " + std::to_string(kFindSeconds)
                     + " s";
            return false;
        }
        const auto deadline = Clock::now() + std::chrono::seconds(kFindSeconds);
        const xcb_window_t dialog = m_user.waitMapped("_NET_WM_WINDOW_TYPE_DIALOG", deadline);
        if (!dialog || !m_user.waitFocus(dialog, deadline)) {
            *error = "no file dialog within " + std::to_string(kFindSeconds) + " s";
            return false;
        }
        m_user.type(path.toStdString());
        // The name's completion may take the first Return, as it does a
        // user's: Return again while the dialog stays open.
        for (int i = 0; i < 10 && m_user.isShown(dialog); ++i) {
            m_user.pressKey(ScreenUser::kReturn);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        if (!m_unit.cu().waitForSentence(QStringLiteral("RS1,"), 180000)) {
            const QList<QString> got = m_unit.cu().goodSentences();
            *error = QStringLiteral("the file load did not end with the unit's reset within 180 s (%1 sentences "
                                    "received, the last: %2)")
                         .arg(got.size())
                         .arg(got.mid(got.size() - 3).join(QLatin1Char(' ')))
                         .toStdString()
                     + programSaid();
            return false;
        }
        return true;
    }

    FileLoad fileLoad() { return measureFileLoad(m_unit.cu().received(), m_unit.cu().sent(), m_lastFileLine); }

    // The end of what the program wrote to its output.
    std::string programSaid() const
    {
        QFile f(m_home.path() + "/program.out");
        if (!f.open(QIODevice::ReadOnly))
            return std::string();
        const QByteArray all = f.readAll();
        return "; the program's last output: " + all.right(600).toStdString();
    }

private:
    static EmulatedUnit::Options options()
    {
        EmulatedUnit::Options o;
        o.pace = true;
        o.loginLevel = 2; // "Load..." is the second level's
        return o;
    }

    // One look walks the window's whole showing tree through the program's
    // busy GUI thread, a call per object: on a loaded machine a single look
    // can take tens of seconds, so the wait is long and counts whole looks.
    bool clickWhenShown(ScreenReaderLookup& reader, const QString& name, bool enabledOnly)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(kFindSeconds);
        do {
            const QRect r = reader.find(name, enabledOnly);
            if (!r.isEmpty()) {
                m_user.click(r.center().x(), r.center().y());
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (Clock::now() < deadline);
        return false;
    }

    ScreenUser& m_user;
    QString m_lastFileLine;
    QTemporaryDir m_home;
    EmulatedUnit m_unit;
    ProgramRun m_run;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The X server, and for the clicks the session bus with its accessibility
// bus; shared by the benchmarks.
struct Desk
{
    VirtualScreen screen;
    OwnSessionBus bus;
    ScreenUser user;
    ScreenReaderLookup reader;
    QString error;
    bool readerReady = false;

    bool open()
    {
        if (!screen.start(QStringLiteral("1920x1080"), &error))
            return false;
        if (!user.open(qgetenv("DISPLAY").toStdString())) {
            error = QStringLiteral("cannot reach the X server");
            return false;
        }
        readerReady = bus.start() && reader.open();
        return true;
    }
};
Desk* g_desk = nullptr;

// Every build in turn, kRounds times (once when quick, BMS_BENCH_ROUNDS when
// set), so that a busy spell
// of the machine meets each: one start of the program for each, the configuration read;
// then step, which measures and says what it measured (false and a reason
// when the step failed). The figures go to the list figures picks.
using Step = std::function<bool(Session&, const std::string& program, std::string* error)>;
int rounds()
{
    return qEnvironmentVariableIsSet("BMS_BENCH_ROUNDS") ? qEnvironmentVariableIntValue("BMS_BENCH_ROUNDS")
           : qEnvironmentVariableIsSet("BMS_BENCH_QUICK") ? 1
                                                           : kRounds;
}
void inTurn(benchmark::State& state, const Step& step, std::vector<double> Figures::*figures, int answerAfterMs = 0)
{
    for (auto _ : state) {
        for (int round = 0; round < rounds(); ++round)
            for (const std::string& program : g_programs) {
                Session session(g_desk->user);
                std::string error;
                if (!session.start(program, &error) || !session.readConfiguration(answerAfterMs, &error)
                    || !step(session, program, &error)) {
                    state.SkipWithError((program + ": " + error).c_str());
                    return;
                }
                std::fflush(stdout);
            }
        state.SetIterationTime(1);
    }
    state.counters["ratio"] = median(g_figures[g_programs.front()].*figures);
}

void readOutInWindow(benchmark::State& state, int answerAfterMs, std::vector<double> Figures::*figures)
{
    if (!g_desk) {
        for (auto _ : state)
            state.SkipWithError("no X server (Xvfb)");
        return;
    }
    // As most users run it: no screen reader.
    qunsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
    inTurn(state, [figures, answerAfterMs](Session& session, const std::string& program, std::string*) {
        const ReadOut r = session.readOut();
        const double ratio = r.seconds / r.bound;
        (g_figures[program].*figures).push_back(ratio);
        std::printf("%s: read-out of %d ids (%d queries), answered after %d ms, in %.3f s, %.3f x the bound of "
                    "%.3f s (%d bytes of the unit's own in it; %d status polls before it, %d in it)\n",
                    program.c_str(), r.ids, r.queries, answerAfterMs, r.seconds, ratio, r.bound, r.otherBytes,
                    r.pollsBefore, r.polls);
        return true;
    }, figures, answerAfterMs);
}

void BM_ReadOutInWindow(benchmark::State& state)
{
    readOutInWindow(state, 0, &Figures::readOut);
}
BENCHMARK(BM_ReadOutInWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The question read for a second first: the Status page's poll pass is well
// under way when the read-out begins.
void BM_ReadOutInWindowAnsweredLater(benchmark::State& state)
{
    readOutInWindow(state, 1000, &Figures::readOutLater);
}
BENCHMARK(BM_ReadOutInWindowAnsweredLater)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// A bare client's read-out of every id a unit of its own holds (see the top).
bool bareReadOut(ReadOut* out, std::string* error)
{
    QTemporaryDir home;
    EmulatedUnit::Options o;
    o.pace = true;
    EmulatedUnit unit(o);
    if (!home.isValid() || !unit.start(home.path() + "/ttyBMS0")) {
        *error = "the emulated unit did not start";
        return false;
    }
    const int fd = ::open(qPrintable(unit.cu().portPath()), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        *error = "the emulated unit's port did not open";
        return false;
    }
    termios tio{};
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
    // The pause slept to the microsecond, as the program sleeps it.
    const int slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    QByteArray pending;
    bool answered = true;
    const QList<quint16> ids = unit.cu().params().keys();
    for (int i = 0; i < ids.size() && answered; ++i) {
        const QByteArray query = ControlUnitSim::frame(QString::asprintf("CF2,%04X,?", unsigned(ids[i])));
        const QByteArray reply = QString::asprintf("CF2,%04X,", unsigned(ids[i])).toLatin1();
        answered = false;
        for (int attempt = 0; attempt < 3 && !answered; ++attempt) {
            if (::write(fd, query.constData(), size_t(query.size())) != query.size())
                break;
            const auto deadline = Clock::now() + std::chrono::milliseconds(300);
            while (!answered && Clock::now() < deadline) {
                pollfd p{fd, POLLIN, 0};
                ::poll(&p, 1, 50);
                char buf[512];
                ssize_t n;
                while ((n = ::read(fd, buf, sizeof buf)) > 0)
                    pending.append(buf, int(n));
                for (int end; (end = pending.indexOf('\r')) >= 0; pending.remove(0, end + 1))
                    answered = answered || pending.startsWith(reply);
            }
        }
        const auto due = Clock::now() + std::chrono::milliseconds(3);
        std::this_thread::sleep_until(due - std::chrono::microseconds(150));
        while (Clock::now() < due)
            std::this_thread::yield();
    }
    prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack), 0, 0, 0);
    ::close(fd);
    if (!answered) {
        *error = "the emulated unit did not answer a bare client";
        return false;
    }
    *out = measureReadOut(unit.cu().received(), unit.cu().sent(), unit.cu().params());
    return true;
}

void BM_ReadOutBareClient(benchmark::State& state)
{
    for (auto _ : state) {
        for (int round = 0; round < rounds(); ++round) {
            ReadOut r;
            std::string error;
            if (!bareReadOut(&r, &error)) {
                state.SkipWithError(error.c_str());
                return;
            }
            const double ratio = r.seconds / r.bound;
            g_bareReadOuts.push_back(ratio);
            std::printf("a bare client: read-out of %d ids in %.3f s, %.3f x the bound of %.3f s (%d bytes of the "
                        "unit's own in it)\n",
                        r.ids, r.seconds, ratio, r.bound, r.otherBytes);
            std::fflush(stdout);
        }
        state.SetIterationTime(1);
    }
    state.counters["ratio"] = median(g_bareReadOuts);
}
BENCHMARK(BM_ReadOutBareClient)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FileLoadInWindow(benchmark::State& state)
{
    if (!g_desk || !g_desk->readerReady) {
        for (auto _ : state)
            state.SkipWithError("no accessibility bus (packages dbus and at-spi2-core) to find \"Load...\" on");
        return;
    }
    // The buttons are found as a screen reader finds them.
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    inTurn(state, [](Session& session, const std::string& program, std::string* error) {
        const QString file = session.writeConfigurationFile();
        if (file.isEmpty()) {
            *error = "no file written";
            return false;
        }
        if (!session.loadFile(g_desk->reader, file, error))
            return false;
        const FileLoad r = session.fileLoad();
        const double ratio = r.seconds / r.bound;
        g_figures[program].fileLoad.push_back(ratio);
        std::printf("%s: file load of %d values (%d writes, %d of them the rules') in %.3f s, %.3f x the bound of "
                    "%.3f s (%d bytes of the unit's own in it)\n",
                    program.c_str(), r.lines, r.writes, r.ruleWrites, r.seconds, ratio, r.bound, r.otherBytes);
        return true;
    }, &Figures::fileLoad);
    qunsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
}
BENCHMARK(BM_FileLoadInWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The Configuration page at its first click: the program started afresh with
// no unit, "Configuration" clicked in the side list half a second after the
// window appeared (no one clicks sooner) and once the page area has stood
// still for 0.1 s, and the time from the click until the page area of the
// screen changes, which is when the page is painted. The
// entry is located once per build by a screen reader in a run of its own; the
// timed runs have none, as most users.
constexpr double kFirstClickGoalS = 0.2;
constexpr int kFirstClickRuns = 5; // 3 with BMS_BENCH_QUICK (CI)

struct FirstClickPlace
{
    QPoint entry;
    QRect window;
    int pageLeft = 0;
};

// Rows across the page area: a page drawn in place of another changes them.
std::string pageAreaLook(ScreenUser& user, const FirstClickPlace& place)
{
    std::string look;
    const int width = place.window.right() - 30 - place.pageLeft;
    for (double at : {0.35, 0.5, 0.65})
        look += user.look(place.pageLeft, place.window.top() + int(place.window.height() * at), width, 1);
    return look;
}

bool locateConfigurationEntry(const std::string& program, FirstClickPlace* place, std::string* error)
{
    QTemporaryDir home;
    ProgramRun run;
    ScreenUser& user = g_desk->user;
    user.drain();
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    const bool started = home.isValid() && run.start(program, home.path() + "/noUnit", home.path());
    qunsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
    const auto deadline = Clock::now() + std::chrono::seconds(kFindSeconds);
    const xcb_window_t window = started ? user.waitMapped("_NET_WM_WINDOW_TYPE_NORMAL", deadline) : 0;
    if (!window) {
        *error = "no main window within " + std::to_string(kFindSeconds) + " s";
        return false;
    }
    int x, y, w, h;
    user.geometry(window, &x, &y, &w, &h);
    place->window = QRect(x, y, w, h);
    do {
        const QRect r = g_desk->reader.find(QStringLiteral("Configuration"), false);
        if (!r.isEmpty()) {
            place->entry = r.center();
            place->pageLeft = r.right() + 30;
            return place->pageLeft < place->window.right() - 60;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (Clock::now() < deadline);
    *error = "the side list's \"Configuration\" was not found";
    return false;
}

// Seconds from the click to the page painted; negative on failure.
double firstClick(const std::string& program, const FirstClickPlace& place)
{
    QTemporaryDir home;
    ProgramRun run;
    ScreenUser& user = g_desk->user;
    user.drain();
    Clock::time_point mapped;
    if (!home.isValid() || !run.start(program, home.path() + "/noUnit", home.path())
        || !user.waitMapped("_NET_WM_WINDOW_TYPE_NORMAL", Clock::now() + std::chrono::seconds(60), &mapped))
        return -1;
    std::this_thread::sleep_until(mapped + std::chrono::milliseconds(500));
    // The page area as it stays: a change after the click is the click's.
    std::string before = pageAreaLook(user, place);
    for (int steady = 0; steady < 5 && Clock::now() < mapped + std::chrono::seconds(30);) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::string now = pageAreaLook(user, place);
        steady = now == before ? steady + 1 : 0;
        before = now;
    }
    if (before.empty())
        return -1;
    const auto clicked = Clock::now();
    user.click(place.entry.x(), place.entry.y());
    while (Clock::now() < clicked + std::chrono::seconds(10)) {
        if (pageAreaLook(user, place) != before)
            return std::chrono::duration<double>(Clock::now() - clicked).count();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return -1;
}

void BM_ConfigurationPageFirstClick(benchmark::State& state)
{
    if (!g_desk || !g_desk->readerReady) {
        for (auto _ : state)
            state.SkipWithError("no accessibility bus (packages dbus and at-spi2-core) to find the side list on");
        return;
    }
    const int runs = qEnvironmentVariableIsSet("BMS_BENCH_QUICK") ? 3 : kFirstClickRuns;
    for (auto _ : state) {
        std::map<std::string, FirstClickPlace> places;
        for (const std::string& program : g_programs) {
            std::string error;
            if (!locateConfigurationEntry(program, &places[program], &error)) {
                state.SkipWithError((program + ": " + error).c_str());
                return;
            }
        }
        // Every build in turn, so that a busy spell of the machine meets each.
        for (int i = 0; i < runs; ++i)
            for (const std::string& program : g_programs) {
                const double s = firstClick(program, places[program]);
                if (s < 0) {
                    state.SkipWithError((program + ": the page area did not change within 10 s of the click").c_str());
                    return;
                }
                g_figures[program].firstClick.push_back(s);
                std::printf("%s: Configuration page painted %.3f s after its first click\n", program.c_str(), s);
                std::fflush(stdout);
            }
        state.SetIterationTime(1);
    }
    state.counters["ratio"] = median(g_figures[g_programs.front()].firstClick) / kFirstClickGoalS;
}
BENCHMARK(BM_ConfigurationPageFirstClick)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString list = qEnvironmentVariable("BMS_BENCH_PROGRAMS", QStringLiteral(BMS_GUI_PATH));
    for (const QString& p : list.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        g_programs.push_back(p.toStdString());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Desk desk;
    if (desk.open())
        g_desk = &desk;
    else
        std::fprintf(stderr, "bench_window: %s\n", qPrintable(desk.error));
    benchmark::RunSpecifiedBenchmarks();
    g_desk = nullptr;
    if (!g_bareReadOuts.empty())
        std::printf("a bare client's read-out on the same emulated unit: %.3f x the wire bound (median of %zu), the "
                    "floor under the program's\n",
                    median(g_bareReadOuts), g_bareReadOuts.size());
    for (const std::string& program : g_programs) {
        const Figures& f = g_figures[program];
        std::printf("%s\n", program.c_str());
        if (!f.readOut.empty())
            std::printf("  configuration read-out in the window: %.3f x the wire bound (median of %zu; goal: "
                        "within %.2f x)\n",
                        median(f.readOut), f.readOut.size(), kReadOutGoal);
        if (!f.readOutLater.empty())
            std::printf("  the same, the question answered a second after it showed: %.3f x the wire bound (median "
                        "of %zu; goal: within %.2f x)\n",
                        median(f.readOutLater), f.readOutLater.size(), kReadOutGoal);
        if (!f.fileLoad.empty())
            std::printf("  \"Load...\" of a whole configuration file: %.3f x the wire bound (median of %zu; goal: "
                        "within %.2f x)\n",
                        median(f.fileLoad), f.fileLoad.size(), kFileLoadGoal);
        if (!f.firstClick.empty())
            std::printf("  Configuration page painted %.3f s after its first click: %.2f x the goal of %.1f s (median "
                        "of %zu)\n",
                        median(f.firstClick), median(f.firstClick) / kFirstClickGoalS, kFirstClickGoalS,
                        f.firstClick.size());
    }
    return 0;
}
