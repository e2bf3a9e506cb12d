// The whole-configuration load from a ".bcf" file (behind "Load..." of the
// page's Configuration group).
#include "ConfigFileLoad.h"

#include "ConfigFile.h"
#include "JobRunner.h"
#include "Y5ProtocolHandler.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>

namespace {

// The page's texts: translated as the page's own.
QString tr(const char* text)
{
    return QCoreApplication::translate("ConfigPage", text);
}

} // namespace

QProgressBar* newLoadProgressBar()
{
    auto* bar = new QProgressBar;
    bar->setFormat(tr("%p% Completed"));
    bar->setAlignment(Qt::AlignCenter);
    bar->setObjectName(QStringLiteral("progressParameters")); // the style sheet's hook
    return bar;
}

// One file load: what is sent, what was left out, and how far it got.
struct ConfigFileLoad::Run
{
    Y5ProtocolHandler* handler = nullptr;
    JobRunner* runner = nullptr;
    ConfigFile::Contents contents;
    QList<ConfigFile::Entry> lines; // what is sent, in file order
    QStringList unsupported;        // ids the unit's firmware does not support
    QStringList unknown;            // ids this program does not know
    int values = 0;                 // parameter lines among the lines
    int written = 0;                // of them, confirmed in the jobs done before
    int linesDone = 0;              // lines done before the running job
    uint8_t level = 0;
    bool twoLevels = false;
    bool configModeEntered = false;
    bool passwordsHandled = false;
    QString unitSerial; // of the unit it began with
    // The unit's configuration mode, as the first job entered it.
    ModeTakeBack::Ticket modeHold = 0;
    bool inMode = false; // the unit said it entered the mode
    // The running job's steps: the index in lines of each (-1: the mode).
    QVector<int> stepLine;
    QDialog* progress = nullptr;
    QProgressBar* bar = nullptr;
    // The progress window, and the wait for the file's reading.
    std::unique_ptr<QDialog> progressWindow;
    std::unique_ptr<QTimer> readWait;
    std::shared_ptr<std::future<bool>> reading;
    std::chrono::steady_clock::time_point lastLineDone; // its echo in, or its sentence out

    QString skippedText() const
    {
        QString text;
        if (!unsupported.isEmpty()) {
            text += tr("Warning: The following configuration parameters were skipped because they are not "
                       "supported in current BMS Control Unit version:\n\n");
            for (const QString& s : unsupported)
                text += s + QLatin1Char('\n');
            text += tr("Please check your configuration or BMS version.");
        }
        if (!unknown.isEmpty()) {
            if (!text.isEmpty())
                text += QLatin1String("\n\n");
            text += tr("The following configuration parameters were skipped because this program does not know "
                       "them:\n\n");
            for (const QString& s : unknown)
                text += s + QLatin1Char('\n');
        }
        return text;
    }

    // What was written, for the message of a stop or a failure.
    QString partialText(int confirmed) const
    {
        return tr("%1 of the file's %2 values were written to the control unit; the rest were not sent. The "
                  "control unit now holds a partial configuration.")
            .arg(confirmed)
            .arg(values);
    }
};

namespace {

// The ledger's value writes: confirmed, and of them those confirmed before
// the unit last said who it is; sent after that.
struct WriteCounts
{
    int confirmed = 0;
    int sure = 0;
    int sentSinceSure = 0;
    int confirmedSinceSure = 0;
};

WriteCounts writeCounts(const JobLedger& ledger)
{
    WriteCounts c;
    for (int i = 0; i < ledger.steps.size(); ++i) {
        if (ledger.steps.at(i).kind != JobStep::Kind::Write)
            continue;
        const bool confirmed = ledger.marks.at(i) == JobLedger::Mark::Confirmed;
        const bool since = ledger.sentSinceSure.contains(i);
        c.confirmed += confirmed ? 1 : 0;
        c.sure += confirmed && !since ? 1 : 0;
        c.sentSinceSure += since ? 1 : 0;
        c.confirmedSinceSure += confirmed && since ? 1 : 0;
    }
    return c;
}

// What became of a password line of the file in a job that ended early.
QString passwordNote(const JobLedger& ledger)
{
    for (int i = 0; i < ledger.steps.size(); ++i) {
        const JobStep& step = ledger.steps.at(i);
        if (step.kind != JobStep::Kind::Ask || !step.name.startsWith(QLatin1String("PW2")))
            continue;
        QString label = step.label;
        if (!label.isEmpty())
            label[0] = label.at(0).toUpper();
        const QString unit = JobLedger::serialText(ledger.serial);
        const JobLedger::Mark mark = ledger.marks.at(i);
        if (mark == JobLedger::Mark::Confirmed)
            return tr("The BMS SN %1 took %2.").arg(unit, step.label);
        if (mark != JobLedger::Mark::Sent && ledger.perhapsSent != i)
            return tr("%1 was not sent.").arg(label);
        if (ledger.end == JobLedger::End::OtherUnit && ledger.sentSinceSure.contains(i) && !ledger.silenceBeforeOther)
            return tr("%1 was sent after the BMS SN %2 last said who it is: the BMS SN %3, which answers now, may "
                      "have taken it.")
                .arg(label, unit, JobLedger::serialText(ledger.otherSerial));
        return tr("%1 was sent, and no answer came: whether the BMS SN %2 took it is not known.").arg(label, unit);
    }
    return QString();
}

} // namespace

ConfigFileLoad::ConfigFileLoad(ConfigFileLoadView* view) : m_view(view) {}

ConfigFileLoad::~ConfigFileLoad() = default;

QString ConfigFileLoad::jobName()
{
    return tr("the configuration file load");
}

QDialog* ConfigFileLoad::progress() const
{
    return m_progress;
}

void ConfigFileLoad::showProgress()
{
    if (!m_progress)
        return;
    m_progress->show();
    m_progress->raise();
    m_progress->activateWindow();
}

bool ConfigFileLoad::readFile(const QString& fileName, Run* load)
{
    QFile file(fileName);
    if (!load->handler || !file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        m_view->showMessage(QStringLiteral("Could not open the file!"));
        return false;
    }
    // Too large for a configuration: refused before it is read.
    if (file.size() > ConfigFile::kMaxFileBytes) {
        m_view->showMessage(tr("Bad configuration file format!") + QLatin1String("\n\n")
                            + tr("The file is %1 bytes long; a configuration file is at most %2 bytes. Nothing was "
                                 "sent to the control unit.")
                                  .arg(file.size())
                                  .arg(ConfigFile::kMaxFileBytes));
        return false;
    }
    file.close();
    // Until it has ended: no second load, and the window waits for it.
    m_running = true;
    // Read and checked beside the window, which goes on meanwhile.
    const QString versionLine = load->handler->versionLine();
    ConfigFile::Contents* contents = &load->contents;
    load->reading = std::make_shared<std::future<bool>>(std::async(std::launch::async, [fileName, versionLine, contents] {
        QFile f(fileName);
        return f.open(QIODevice::ReadOnly | QIODevice::Text) && ConfigFile::read(&f, versionLine, contents);
    }));
    load->readWait.reset(new QTimer);
    load->readWait->setInterval(5);
    QObject::connect(load->readWait.get(), &QTimer::timeout, [this, load] {
        if (load->reading->wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            return;
        load->readWait->stop();
        fileRead(load, load->reading->get());
    });
    load->readWait->start();
    return true;
}

bool ConfigFileLoad::checkRead(Run* load, bool readable)
{
    m_running = readable && load->contents.problemCount == 0;
    if (!readable) {
        m_view->showMessage(tr("Bad configuration file format!"));
        return false;
    }
    // Every line is checked before the first is sent: a damaged file writes
    // nothing, rather than half of itself.
    if (load->contents.problemCount > 0) {
        m_view->showMessage(tr("Bad configuration file format!") + QLatin1String("\n\n")
                            + tr("Nothing was sent to the control unit. These lines are damaged:")
                            + QLatin1Char('\n') + ConfigFile::describeProblems(load->contents));
        return false;
    }
    return true;
}

// Ids the unit's firmware does not support, and ids this program does not
// know (the unit would not echo them), are listed, not sent.
void ConfigFileLoad::sortLines(Run* load, const QString& version) const
{
    for (const ConfigFile::Entry& e : qAsConst(load->contents.entries)) {
        if (e.kind == ConfigFile::Entry::Param) {
            if (!m_view->declaresParam(e.id)) {
                load->unknown << e.parameters;
                continue;
            }
            if (!m_view->supportsParam(e.id, version)) {
                load->unsupported << e.parameters;
                continue;
            }
            ++load->values;
        }
        load->lines << e;
    }
}

// No parent and window-modal: it blocks no window. "Hide" (and closing it)
// hides it, "Stop" ends the load before its next line.
void ConfigFileLoad::openProgress(Run* load, QDialog* progress)
{
    progress->setWindowFlags(Qt::Dialog);
    progress->setWindowModality(Qt::WindowModal);
    progress->setWindowTitle(tr("Loading configuration file"));
    progress->setMinimumWidth(400);
    auto* layout = new QVBoxLayout(progress);
    auto* label = new QLabel(tr("Loading parameters to BMS..."), progress);
    QProgressBar* bar = newLoadProgressBar();
    bar->setRange(0, 100);
    bar->setValue(0);
    auto* hideButton = new QPushButton(tr("Hide"), progress);
    auto* stopButton = new QPushButton(tr("Stop"), progress);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(hideButton);
    buttons->addWidget(stopButton);
    layout->addWidget(label);
    layout->addWidget(bar);
    layout->addLayout(buttons);
    QObject::connect(hideButton, &QPushButton::clicked, progress, &QDialog::hide);
    JobRunner* runner = load->runner;
    QObject::connect(stopButton, &QPushButton::clicked, progress, [this, runner, stopButton, label] {
        m_stopAsked = true;
        // The value on its way is answered first.
        if (runner->runningJob() == jobName())
            runner->cancel();
        stopButton->setEnabled(false);
        label->setText(tr("Stopping after the value being written..."));
    });
    load->progress = progress;
    load->bar = bar;
    m_progress = progress;
    progress->show();
}

// Each line in file order from i: the runs of value lines (and the state
// of charge) between two password lines are jobs of the runner, and so is
// each step of a password line. The load ends early in one box, or goes on
// to its end.
void ConfigFileLoad::sendFrom(Run* load, int i, bool enterMode)
{
    if (i >= load->lines.size()) {
        linesSent(load);
        return;
    }
    int end = i;
    while (end < load->lines.size() && load->lines.at(end).kind != ConfigFile::Entry::Password)
        ++end;
    if (end > i || enterMode) {
        runJob(load, i, end, enterMode, [this, load, end] { sendFrom(load, end, false); });
        return;
    }
    // The window's turn first: a "Stop" pressed meanwhile is heard before
    // the password line.
    later([this, load, i] {
        if (m_stopAsked) {
            // Stopped before a password line: nothing of it was sent.
            JobLedger stopped;
            stopped.end = JobLedger::End::Cancelled;
            stopped.serial = load->unitSerial;
            stopped.steps = {JobStep::send(QString(), QString(), QString())};
            stopped.marks = {JobLedger::Mark::Pending};
            load->stepLine = {i};
            endEarly(load, stopped);
            return;
        }
        const auto done = [this, load, i] {
            ++load->linesDone;
            load->bar->setValue(load->linesDone * 100 / load->lines.size());
            load->lastLineDone = std::chrono::steady_clock::now();
            sendFrom(load, i + 1, false);
        };
        if (load->passwordsHandled)
            done();
        else
            sendPasswords(load, i, done);
    });
}

void ConfigFileLoad::runJob(Run* load, int first, int end, bool enterMode, std::function<void()> next)
{
    Job job;
    job.name = jobName();
    // Only into the unit the load began with: a password line between two
    // jobs may have met another one.
    job.forSerial = load->unitSerial;
    // A value the unit answers otherwise goes again, as the file's lines
    // always have.
    job.refusedTries = kFileAttempts;
    load->stepLine.clear();
    if (enterMode) {
        job.steps << JobStep::enterMode();
        load->stepLine << -1;
    }
    for (int k = first; k < end; ++k) {
        const ConfigFile::Entry& e = load->lines.at(k);
        JobStep step;
        step.name = e.name;
        if (e.kind == ConfigFile::Entry::Param) {
            // The value in its id's width, as the unit takes it.
            step.kind = JobStep::Kind::Write;
            step.parameters = e.parameters.left(5) + e.valueText;
            step.answer = step.name + step.parameters;
        } else {
            step.kind = JobStep::Kind::Send;
            step.parameters = e.parameters;
        }
        step.label = tr("line %1 of the file (%2)").arg(e.lineNumber).arg(e.line);
        // The file's lines go as fast as the unit echoes them.
        step.pauseMs = 0;
        job.steps << step;
        load->stepLine << k;
    }
    const JobRunner* runner = load->runner;
    const auto notRun = [this, load, runner, steps = job.steps] {
        JobLedger none;
        none.end = JobLedger::End::Cancelled;
        none.serial = load->unitSerial;
        none.steps = steps;
        none.marks = QVector<JobLedger::Mark>(steps.size(), JobLedger::Mark::Pending);
        // Another job holds the runner: nothing of the file goes beside it.
        if (!m_stopAsked)
            m_busyJob = runner->runningJob();
        endEarly(load, none);
    };
    if (m_stopAsked) {
        notRun();
        return;
    }
    const int stepsBefore = load->linesDone;
    const int modeSteps = enterMode ? 1 : 0;
    QProgressBar* bar = load->bar;
    const int lines = load->lines.size();
    const int count = end - first;
    const bool started = startJob(
        load, job,
        [this, load, enterMode, count, next](const JobLedger& ledger) {
            if (enterMode) {
                load->modeHold = ledger.modeHold;
                load->inMode = ledger.modeEntered;
            }
            if (!ledger.isDone()) {
                endEarly(load, ledger);
                return;
            }
            load->written += writeCounts(ledger).confirmed;
            load->linesDone += count;
            next();
        },
        [load, bar, stepsBefore, modeSteps, lines](int done, int) {
            load->lastLineDone = std::chrono::steady_clock::now();
            bar->setValue(qMax(0, stepsBefore + done - modeSteps) * 100 / lines);
        });
    if (!started)
        notRun();
}

bool ConfigFileLoad::startJob(Run* load, const Job& job, std::function<void(const JobLedger&)> ended,
                              std::function<void(int, int)> progress)
{
    JobRunner* runner = load->runner;
    if (runner->isRunning())
        return false;
    // Its end drives the load's next step, while the load is there.
    const std::weak_ptr<Run> alive = m_run;
    return runner->start(
        job,
        [alive, ended = std::move(ended)](const JobLedger& ledger) {
            if (!alive.expired())
                ended(ledger);
        },
        std::move(progress));
}

void ConfigFileLoad::askPassword(Run* load, int index, const QString& name, const QString& parameters,
                                 const QString& label, const QStringList& accepted,
                                 std::function<void(const QString&)> answered)
{
    Job job;
    job.name = jobName();
    job.forSerial = load->unitSerial;
    const QString answerName = name.startsWith(QLatin1String("PW2")) ? QStringLiteral("PW2,") : QStringLiteral("PW1,");
    job.steps << JobStep::ask(name, parameters, answerName, accepted, label);
    load->stepLine = {index};
    const auto ended = [this, load, answered](const JobLedger& ledger) {
        // Answered or not, the unit is still linked: the load goes on.
        if (ledger.isDone() || ledger.end == JobLedger::End::Refused || ledger.end == JobLedger::End::Unconfirmed)
            answered(ledger.answers.value(0));
        else
            endEarly(load, ledger);
    };
    if (m_stopAsked || !startJob(load, job, ended)) {
        JobLedger none;
        none.end = JobLedger::End::Cancelled;
        none.serial = load->unitSerial;
        none.steps = job.steps;
        none.marks = {JobLedger::Mark::Pending};
        none.answers = {QString()};
        if (!m_stopAsked)
            m_busyJob = load->runner->runningJob();
        endEarly(load, none);
    }
}

void ConfigFileLoad::leaveMode(Run* load, quint64 hold, std::function<void(const JobLedger&)> left)
{
    Job job;
    job.name = jobName();
    job.forSerial = load->unitSerial;
    job.heldMode = hold;
    job.steps << JobStep::leaveMode();
    load->stepLine = {-1};
    if (startJob(load, job, left))
        return;
    // Another job holds the runner: the unit is told as before.
    JobLedger ledger;
    ledger.steps = job.steps;
    ledger.marks = {JobLedger::Mark::Pending};
    ledger.modeHold = hold;
    ledger.end = load->handler->setConfigModeIfConnected(false) ? JobLedger::End::Done : JobLedger::End::Unconfirmed;
    left(ledger);
}

int ConfigFileLoad::stopLine(const Run* load, const JobLedger& ledger) const
{
    int step = ledger.failedStep;
    for (int i = 0; step < 0 && i < ledger.marks.size(); ++i)
        if (ledger.marks.at(i) != JobLedger::Mark::Confirmed
            && !(ledger.steps.at(i).kind == JobStep::Kind::Send && ledger.marks.at(i) == JobLedger::Mark::Sent))
            step = i;
    // Every line confirmed: the unit did not say who it is after the last.
    if (step < 0)
        step = ledger.marks.size() - 1;
    int index = load->stepLine.value(step, -1);
    if (index < 0)
        index = load->stepLine.value(step + 1, -1);
    if (index < 0)
        return load->lines.isEmpty() ? 3 : load->lines.first().lineNumber;
    return load->lines.at(index).lineNumber;
}

QString ConfigFileLoad::endText(const Run* load, const JobLedger& ledger) const
{
    const WriteCounts c = writeCounts(ledger);
    const int written = load->written + c.confirmed;
    const int line = stopLine(load, ledger);
    const JobStep* failed = ledger.failedStep >= 0 ? &ledger.steps.at(ledger.failedStep) : nullptr;
    const bool valueFailed = failed && failed->kind == JobStep::Kind::Write;
    const QString first = JobLedger::serialText(ledger.serial);
    switch (ledger.end) {
    case JobLedger::End::Cancelled:
        if (!m_busyJob.isEmpty())
            return tr("Loading the configuration file stopped before line %1: %2 runs, and the file's lines do not "
                      "go beside it.")
                       .arg(line)
                       .arg(m_busyJob)
                   + QLatin1String("\n\n") + load->partialText(written);
        return tr("Loading was stopped before line %1 of the file.").arg(line) + QLatin1String("\n\n")
               + load->partialText(written);
    case JobLedger::End::NotLinked:
        return tr("Loading the configuration file stopped before line %1: the link to the BMS was lost.").arg(line)
               + QLatin1String("\n\n") + load->partialText(written);
    case JobLedger::End::Refused:
    case JobLedger::End::Unconfirmed: {
        if (!valueFailed)
            break;
        // The same file fails the same way: the line and the unit's answer
        // tell what to mend.
        const QString id = failed->parameters.left(4);
        QString reason;
        if (ledger.end == JobLedger::End::Unconfirmed)
            reason = tr("the control unit did not answer it in %1 attempts").arg(JobRunner::kTries);
        else if (ledger.refusal.section(QLatin1Char(','), 2).isEmpty())
            reason = tr("the control unit has no parameter %1").arg(id);
        else
            reason = tr("the control unit answered %1 and kept that value").arg(ledger.refusal);
        return tr("Configuration loading failed. Could not receive confirmation for command %1")
                   .arg(load->lines.at(load->stepLine.at(ledger.failedStep)).line)
               + QLatin1String("\n\n") + tr("Line %1 of the file: %2.").arg(line).arg(reason)
               + QLatin1String("\n\n") + load->partialText(written);
    }
    case JobLedger::End::LinkLost:
    case JobLedger::End::Restarted: {
        const QString cause = ledger.end == JobLedger::End::LinkLost
                                  ? tr("the link to the BMS was lost")
                                  : tr("the BMS SN %1 started again, logged out and out of its configuration mode")
                                        .arg(first);
        return tr("Loading the configuration file stopped at line %1: %2.").arg(line).arg(cause)
               + QLatin1String("\n\n")
               + tr("The control unit echoed %1 of the file's %2 values; the rest were not sent, or not confirmed. "
                    "The control unit now holds a partial configuration.")
                     .arg(written)
                     .arg(load->values);
    }
    case JobLedger::End::OtherUnit:
    case JobLedger::End::NotItsUnit: {
        const QString second = JobLedger::serialText(ledger.otherSerial);
        const QString head = tr("Loading the configuration file stopped at line %1: another BMS, SN %2, answers now.")
                                 .arg(line)
                                 .arg(second)
                             + QLatin1String("\n\n");
        // The last value sent unechoed since the first unit last said who it
        // is, and whether the mode request went after that answer.
        int unechoedLine = -1;
        bool modeSince = false;
        for (int step : ledger.sentSinceSure) {
            const int index = load->stepLine.value(step, -1);
            if (index < 0)
                modeSince = true;
            else if (ledger.steps.at(step).kind == JobStep::Kind::Write
                     && ledger.marks.at(step) != JobLedger::Mark::Confirmed)
                unechoedLine = load->lines.at(index).lineNumber;
        }
        if ((c.sentSinceSure == 0 && !modeSince) || ledger.silenceBeforeOther) {
            const QString unechoed =
                unechoedLine >= 0
                    ? tr("; the value of line %1 was sent as its link broke and may have reached it unechoed")
                          .arg(unechoedLine)
                    : QString();
            return head
                   + tr("The BMS SN %1 echoed %2 of the file's %3 values%4. Nothing of the file reached the BMS SN "
                        "%5. The BMS SN %1 now holds a partial configuration.")
                         .arg(first)
                         .arg(written)
                         .arg(load->values)
                         .arg(unechoed)
                         .arg(second);
        }
        // No silence told the change: the echoes after the first unit last
        // said who it is may be either unit's.
        return head
               + tr("The BMS SN %1 echoed %2 of the file's %3 values before it last said who it is. The %4 values "
                    "sent after that may have reached the BMS SN %5, which answers now, or the BMS SN %1 (%6 of them "
                    "were echoed, by either). The BMS SN %1 now holds a partial configuration.")
                     .arg(first)
                     .arg(load->written + c.sure)
                     .arg(load->values)
                     .arg(c.sentSinceSure)
                     .arg(second)
                     .arg(c.confirmedSinceSure)
               + (modeSince ? QLatin1String("\n\n")
                                  + tr("The request to enter the configuration mode went after that too: the BMS SN "
                                       "%1 may be in its configuration mode.")
                                        .arg(second)
                            : QString());
    }
    case JobLedger::End::Running:
    case JobLedger::End::Done:
        break;
    }
    return ledger.text();
}

// What the units took of the file, as far as their echoes tell.
void ConfigFileLoad::noteTaken(const Run* load, const JobLedger& ledger, bool whole)
{
    bool known = false;
    const quint32 first = ledger.serial.toUInt(&known, 16);
    if (!known)
        return;
    if (whole) {
        m_view->configurationTaken(first, true);
        return;
    }
    const WriteCounts c = writeCounts(ledger);
    const bool shared = ledger.end == JobLedger::End::OtherUnit && !ledger.silenceBeforeOther && c.sentSinceSure > 0;
    if (load->written + (shared ? c.sure : c.confirmed) > 0)
        m_view->configurationTaken(first, false);
    if (shared)
        m_view->configurationTaken(ledger.otherSerial.toUInt(nullptr, 16), false);
}

// The password lines of the file at index, as far as the access level
// allows; each step a job of the runner, judged by the unit's answer. done
// goes on with the load; an end at them is said in one box.
void ConfigFileLoad::sendPasswords(Run* load, int index, std::function<void()> done)
{
    askPassword(load, index, QStringLiteral("PW1,"), QStringLiteral("?"), tr("the question for the access level"), {},
                [this, load, index, done](const QString& answer) {
                    m_view->passwordAnswer(load->level, 6, answer);
                    passwordLine(load, index, done);
                });
}

void ConfigFileLoad::passwordLine(Run* load, int index, std::function<void()> done)
{
    const ConfigFile::Entry& e = load->lines.at(index);
    uint8_t& level = load->level;
    ConfigFileLoadView* view = m_view;
    const auto refused = [view](const QString& text) { view->showPasswordRefused(text); };
    const QString lineLabel = tr("the password of line %1 of the file").arg(e.lineNumber);
    if (e.parameters.size() <= 2) {
        done();
        return;
    }
    const bool pairFollows =
        index + 1 < load->lines.size() && load->lines.at(index + 1).kind == ConfigFile::Entry::Password;
    const QStringList taken{QStringLiteral("PW2,1")};
    if (pairFollows) {
        load->passwordsHandled = true;
        if (level == 2) {
            askPassword(load, index, e.name, e.parameters, lineLabel, taken,
                        [this, load, index, done, refused](const QString& answer) {
                            if (m_view->passwordAnswer(load->level, 4, answer)) {
                                askPassword(load, index, QStringLiteral("PW1,"), QString(), tr("the logout"), {},
                                            [this, load, done](const QString& logout) {
                                                if (m_view->passwordAnswer(load->level, 0, logout))
                                                    load->passwordsHandled = false;
                                                done();
                                            });
                                return;
                            }
                            // Refused or unanswered: the user must not take the
                            // file's passwords for set.
                            refused(tr("The BMS did not accept the configuration file's password for access level "
                                       "2: the passwords were not changed."));
                            done();
                        });
            return;
        }
        refused(QStringLiteral("Configuration file contains passwords. Password configuration is terminated, "
                               "because password for access level 2 cannot be set from access level %1. "
                               "Please log in to access level 2 and try again.")
                    .arg(level));
    } else if (level == 1) {
        askPassword(load, index, e.name, e.parameters, lineLabel, taken,
                    [this, load, done, refused](const QString& answer) {
                        load->passwordsHandled = !m_view->passwordAnswer(load->level, 4, answer);
                        // A refusal is said by the reply's own warning; silence
                        // is said here.
                        if (load->passwordsHandled && answer.isEmpty())
                            refused(tr("The BMS did not answer the configuration file's password for access level "
                                       "1: it may not have been changed."));
                        done();
                    });
        return;
    } else {
        refused(QStringLiteral("Password configuration is terminated, because configuration file lacks password "
                               "for access level 1, therefore password change is denied"));
        load->passwordsHandled = true;
    }
    done();
}

void ConfigFileLoad::endEarly(Run* load, const JobLedger& ledger)
{
    m_progress = nullptr;
    load->progress->close();
    QString text = endText(load, ledger);
    const QString password = passwordNote(ledger);
    if (!password.isEmpty())
        text += QLatin1String("\n\n") + password;
    if (ledger.end == JobLedger::End::Unconfirmed && ledger.failedStep >= 0)
        std::printf("Did not receive configuration parameter %s\n",
                    qPrintable(ledger.steps.at(ledger.failedStep).parameters));
    // The unit must not stay stopped in configuration mode with half a
    // configuration and nobody told: one that answers leaves it now, one
    // that does not once it answers again, and the box says which.
    const ModeTakeBack::Ticket hold = ledger.modeHold ? ledger.modeHold : load->modeHold;
    const bool stillLinked = ledger.end == JobLedger::End::Cancelled || ledger.end == JobLedger::End::Refused
                             || ledger.end == JobLedger::End::Unconfirmed;
    // The unit may be in the mode: it said so, or its request went unanswered.
    bool inMode = load->inMode;
    if (ledger.modeHold && !ledger.steps.isEmpty() && ledger.steps.first().kind == JobStep::Kind::EnterMode)
        inMode = ledger.modeEntered || ledger.marks.first() == JobLedger::Mark::Sent;
    // (A leave the job itself asked for, and the unit did not confirm, is not
    // asked again.)
    const bool leaveFailed =
        ledger.failedStep >= 0 && ledger.steps.at(ledger.failedStep).kind == JobStep::Kind::LeaveMode;
    if (hold && inMode && stillLinked && !leaveFailed) {
        leaveMode(load, hold, [this, load, ledger, text, hold](const JobLedger& left) {
            endEarlySaid(load, ledger,
                         text,
                         left.isDone() || left.modeText.isEmpty() ? load->handler->modeTakeBack().text(hold)
                                                                  : left.modeText);
        });
        return;
    }
    endEarlySaid(load, ledger, text,
                 hold && ledger.modeText.isEmpty() ? load->handler->modeTakeBack().text(hold) : ledger.modeText);
}

void ConfigFileLoad::endEarlySaid(Run* load, const JobLedger& ledger, QString text, const QString& modeNote)
{
    if (!modeNote.isEmpty())
        text += QLatin1String("\n\n") + modeNote;
    m_view->showMessage(text);
    noteTaken(load, ledger, false);
    m_running = false;
    const bool valueFailed = ledger.failedStep >= 0 && ledger.steps.at(ledger.failedStep).kind == JobStep::Kind::Write
                             && (ledger.end == JobLedger::End::Refused || ledger.end == JobLedger::End::Unconfirmed);
    // A line the unit did not confirm: the page reads the unit afresh.
    if (valueFailed)
        m_view->resetLink();
    ended();
}

// After the last line: the rules run over the new values, the unit leaves
// configuration mode and is reset (unless a CAN speed change runs).
void ConfigFileLoad::linesSent(Run* load)
{
    JobLedger whole;
    whole.serial = load->unitSerial;
    noteTaken(load, whole, true);

    m_progress = nullptr;
    load->progress->close();

    const QString skipped = load->skippedText();
    if (!skipped.isEmpty())
        m_view->showMessage(skipped);

    // The unit's rest before the rules' values counts from the last line:
    // the dialog's closing and the last echoes' handling fall within it.
    std::this_thread::sleep_until(load->lastLineDone + std::chrono::milliseconds(10));
    m_view->applyRules();
    // (The rules may have started one.)
    const bool speedChange = m_speedChangeRunning && m_speedChangeRunning();
    if (load->twoLevels && m_view->accessLevel() <= 1) {
        // Asked of the unit the load began with, after the rules' values; a
        // leave cut or refused is said, and the unit is not reset under it.
        leaveMode(load, load->modeHold, [this, load, speedChange](const JobLedger& left) {
            const bool stillLinked = left.end == JobLedger::End::Refused || left.end == JobLedger::End::Unconfirmed;
            // A unit still linked is reset next, which takes it out of the
            // mode.
            if (!left.isDone() && (!stillLinked || speedChange))
                endLeave(load, left);
            else
                completed(speedChange);
        });
        return;
    }
    completed(speedChange);
}

void ConfigFileLoad::completed(bool speedChange)
{
    m_running = false;
    if (!speedChange)
        m_view->resetUnit();
    ended();
}

// The leave after the last line did not end as asked: one box, and the unit
// is not reset.
void ConfigFileLoad::endLeave(Run* load, const JobLedger& ledger)
{
    m_running = false;
    const QString head = tr("The control unit echoed %1 of the file's %2 values.").arg(load->written).arg(load->values);
    QString text;
    if (ledger.end == JobLedger::End::NotLinked || ledger.end == JobLedger::End::NotItsUnit) {
        text = tr("Loading the configuration file stopped after its last line: the link to the BMS SN %1 ended "
                  "before the request to leave the configuration mode went.")
                   .arg(JobLedger::serialText(load->unitSerial));
        const QString mode = load->handler->modeTakeBack().text(load->modeHold);
        if (!mode.isEmpty())
            text += QLatin1String("\n\n") + mode;
    } else {
        text = ledger.text();
    }
    m_view->showMessage(head + QLatin1String("\n\n") + text);
    ended();
}

void ConfigFileLoad::ended()
{
    m_running = false;
    // Gone once the step that ended it has returned.
    if (m_run)
        later([dead = std::shared_ptr<Run>(std::move(m_run))] {});
}

void ConfigFileLoad::later(std::function<void()> step)
{
    const std::weak_ptr<Run> alive = m_run;
    QTimer::singleShot(0, [alive, step = std::move(step)] {
        if (!alive.expired())
            step();
    });
}

bool ConfigFileLoad::run(const QString& fileName)
{
    if (m_run)
        return false;
    m_run = std::make_shared<Run>();
    Run* load = m_run.get();
    load->handler = m_view->protocolHandler();
    load->runner = m_view->jobRunner();
    if (!load->runner)
        load->handler = nullptr;
    if (!readFile(fileName, load)) {
        ended();
        return false;
    }
    return true;
}

void ConfigFileLoad::fileRead(Run* load, bool readable)
{
    if (!checkRead(load, readable)) {
        ended();
        return;
    }
    const QString version = load->handler->deviceVersion();
    sortLines(load, version);
    if (load->lines.isEmpty()) {
        // Nothing to write: the unit is not reset for nothing.
        m_running = false;
        const QString skipped = load->skippedText();
        m_view->showMessage((skipped.isEmpty() ? QString() : skipped + QLatin1String("\n\n"))
                            + tr("The file holds nothing this control unit takes: nothing was sent to it."));
        ended();
        return;
    }

    // The rules recognise a CAN speed change coming from the file.
    m_view->rememberCanSpeed();
    load->level = uint8_t(qBound(0, m_view->accessLevel(), 2));

    m_stopAsked = false;
    m_busyJob.clear();
    load->unitSerial = load->handler->deviceSerial();
    load->twoLevels = m_view->hasTwoLevels(version);
    // Entered by the first job, through the runner: should the link end
    // under the load, the unit is taken out of the mode once it answers
    // again.
    load->configModeEntered = load->twoLevels && m_view->accessLevel() <= 1;

    load->progressWindow.reset(new QDialog);
    openProgress(load, load->progressWindow.get());
    m_view->clearEditStates();
    if (m_log)
        m_log(QStringLiteral("Starting configuration log"));
    sendFrom(load, 0, load->configModeEntered);
}
