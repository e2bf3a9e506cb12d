// The whole-configuration load from a ".bcf" file (behind "Load..." of the
// page's Configuration group).
#include "ConfigFileLoad.h"

#include "Communicator.h"
#include "ConfigFile.h"
#include "ParamReplyWait.h"
#include "Y5ProtocolHandler.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>

namespace {

const std::atomic<bool> kNeverStop{false};
constexpr int kFileAttempts = 5;
// How long a value left unechoed waits for the unit to say who answers.
constexpr int kIdentifyLimitMs = 3000;

// The page's texts: translated as the page's own.
QString tr(const char* text)
{
    return QCoreApplication::translate("ConfigPage", text);
}

// The line handed to the link; the flag falls once the link reports that
// it could not write it (the load says itself what did not go out, not
// each line the window).
std::shared_ptr<std::atomic<bool>> sendTold(Y5ProtocolHandler* handler, const QString& name,
                                            const QString& parameters,
                                            const std::shared_ptr<std::atomic<int>>& wentOut = {})
{
    auto sent = std::make_shared<std::atomic<bool>>(true);
    handler->sendSentenceTold(name, parameters, 0, [sent, wentOut](bool written) {
        if (!written)
            *sent = false;
        else if (wentOut)
            ++*wentOut;
    });
    return sent;
}

// A value line on the wire: name, parameters (the value in its id's width),
// check sum and carriage return.
int valueLineBytes(const ConfigFile::Entry& e)
{
    return e.name.size() + e.parameters.left(5).size() + e.valueText.size() + 4;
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
    ConfigFile::Contents contents;
    QList<ConfigFile::Entry> lines; // what is sent, in file order
    QStringList unsupported;        // ids the unit's firmware does not support
    QStringList unknown;            // ids this program does not know
    int values = 0;                 // parameter lines among the lines
    int written = 0;                // of them, confirmed by the unit
    uint8_t level = 0;
    bool twoLevels = false;
    bool configModeEntered = false;
    bool passwordsHandled = false;
    quint64 session = 0;            // the link session it began in
    QString unitSerial;             // of the unit it began with
    // Confirmed before the unit last said who it is, the answers counted
    // then, and the values sent since: what another unit put behind the
    // port with no break may have taken.
    int sure = 0;
    quint64 answersSeen = 0;
    // The values sent since, each with how many of its lines went out (a
    // line held for the unit's name and dropped with the session did not).
    QList<std::shared_ptr<std::atomic<int>>> sinceSure;
    std::shared_ptr<std::atomic<int>> current; // of the value being written
    int sentSinceSure() const
    {
        int n = 0;
        for (const auto& out : sinceSure)
            n += *out > 0 ? 1 : 0;
        return n;
    }
    // The line of the first value whose echo did not come since the unit
    // last said who it is (-1: none): the line was silent there, so every
    // echo before it was that unit's, and nothing went out after it before
    // the unit answered again.
    int silentLine = -1;
    quint64 modeHold = 0;           // the ticket of the unit's configuration mode
    // Why the link ended under it, when a value was left unechoed: the
    // unit no longer answers, or another one does.
    QString cutCause;
    Y5ProtocolHandler::ConfirmedRun* confirmed = nullptr; // its writes' identity check
    int nextBytes = 0;              // the value line after the one being written (0: none)
    bool lineNotSent = false;       // a line never left the program
    QDialog* progress = nullptr;
    QProgressBar* bar = nullptr;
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
    QString partialText() const
    {
        return tr("%1 of the file's %2 values were written to the control unit; the rest were not sent. The "
                  "control unit now holds a partial configuration.")
            .arg(written)
            .arg(values);
    }
};

ConfigFileLoad::ConfigFileLoad(ConfigFileLoadView* view, std::shared_ptr<ParamReplyWait> replies)
    : m_view(view), m_replies(std::move(replies))
{
}

ConfigFileLoad::~ConfigFileLoad() = default;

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

void ConfigFileLoad::noteReply(int id, const QString& valueText)
{
    if (!m_running || id != m_awaitedId)
        return;
    m_replied = true;
    m_reply = valueText;
}

QString ConfigFileLoad::failureReason(int attempts) const
{
    const QString id = QStringLiteral("%1").arg(m_awaitedId, 4, 16, QLatin1Char('0')).toUpper();
    if (!m_replied)
        return tr("the control unit did not answer it in %1 attempts").arg(attempts);
    if (m_reply.isEmpty())
        return tr("the control unit has no parameter %1").arg(id);
    return tr("the control unit answered CF2,%1,%2 and kept that value").arg(id, m_reply);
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
    // Read and checked beside the window, which goes on drawing itself.
    const QString versionLine = load->handler->versionLine();
    ConfigFile::Contents* contents = &load->contents;
    auto reading = std::async(std::launch::async, [fileName, versionLine, contents] {
        QFile f(fileName);
        return f.open(QIODevice::ReadOnly | QIODevice::Text) && ConfigFile::read(&f, versionLine, contents);
    });
    while (reading.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    const bool readable = reading.get();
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
    QObject::connect(stopButton, &QPushButton::clicked, progress, [this, stopButton, label] {
        m_stopAsked = true;
        stopButton->setEnabled(false);
        label->setText(tr("Stopping after the value being written..."));
    });
    load->progress = progress;
    load->bar = bar;
    m_progress = progress;
    progress->show();
}

bool ConfigFileLoad::linkLost(const Run* load) const
{
    return load->lineNotSent || !load->cutCause.isEmpty() || load->handler->linkSession() != load->session;
}

QString ConfigFileLoad::linkLostText(const Run* load, int lineNumber) const
{
    const QString other = load->handler->otherUnitThatEnded(load->session);
    if (!other.isEmpty()) {
        const quint32 first = load->unitSerial.toUInt(nullptr, 16);
        const quint32 second = other.toUInt(nullptr, 16);
        const QString head = tr("Loading the configuration file stopped at line %1: another BMS, SN %2, answers now.")
                                 .arg(lineNumber)
                                 .arg(second)
                             + QLatin1String("\n\n");
        if (load->silentLine >= 0)
            return head
                   + tr("The BMS SN %1 echoed %2 of the file's %3 values; the value of line %4 was sent as its link "
                        "broke and may have reached it unechoed. Nothing of the file reached the BMS SN %5. The BMS "
                        "SN %1 now holds a partial configuration.")
                         .arg(first)
                         .arg(load->written)
                         .arg(load->values)
                         .arg(load->silentLine)
                         .arg(second);
        // No silence told the change: the echoes after the first unit last
        // said who it is may be either unit's.
        return head
               + tr("The BMS SN %1 echoed %2 of the file's %3 values before it last said who it is. The %4 values "
                    "sent after that may have reached the BMS SN %5, which answers now, or the BMS SN %1 (%6 of them "
                    "were echoed, by either). The BMS SN %1 now holds a partial configuration.")
                     .arg(first)
                     .arg(load->sure)
                     .arg(load->values)
                     .arg(load->sentSinceSure())
                     .arg(second)
                     .arg(load->written - load->sure);
    }
    const QString cause = load->cutCause.isEmpty() ? tr("the link to the BMS was lost, or another BMS answers now")
                                                   : load->cutCause;
    return tr("Loading the configuration file stopped at line %1: %2.")
               .arg(lineNumber)
               .arg(cause)
           + QLatin1String("\n\n")
           + tr("The control unit echoed %1 of the file's %2 values; the rest were not sent, or not confirmed. The "
                "control unit now holds a partial configuration.")
                 .arg(load->written)
                 .arg(load->values);
}

// A value line is sent until the unit echoes it; false when it never did.
// The echo confirms it as it reaches the program: the page handles it while
// the next line is on the wire. whileSent runs once the line is handed over.
// An echo that did not come may be a break of the link: the line goes again
// only once the unit behind the port has said it is the one linked, at every
// break alike.
bool ConfigFileLoad::writeValue(Run* load, const ConfigFile::Entry& e, const std::function<void()>& whileSent)
{
    // The echo of a line before it for the same id is the page's first.
    m_replies->finishHandling(e.id);
    m_awaitedId = e.id;
    m_replied = false;
    m_reply.clear();
    load->current = std::make_shared<std::atomic<int>>(0);
    // The value in its id's width, as the unit takes it.
    const QString parameters = e.parameters.left(5) + e.valueText;
    // The line out and its echo back.
    const auto lineAndEcho = Communicator::wireTime(2 * qint64(valueLineBytes(e)));
    bool confirmed = false;
    for (int attempt = 0; attempt < kFileAttempts && !confirmed; ++attempt) {
        // A unit that answered with another value is there: it kept its own.
        if (attempt > 0 && !m_replied && !sameUnitAnswers(load))
            break;
        m_replies->expect(e.id, e.valueText);
        if (!load->sinceSure.contains(load->current))
            load->sinceSure << load->current;
        const auto sent = sendTold(load->handler, e.name, parameters, load->current);
        load->confirmed->wrote(load->nextBytes);
        const auto echoDue = std::chrono::steady_clock::now() + lineAndEcho;
        if (attempt == 0 && whileSent)
            whileSent();
        confirmed = m_replies->wait(kNeverStop, -1, ParamReplyWait::Until::Arrived, echoDue);
        load->lineNotSent = load->lineNotSent || !*sent;
        // The unit said who it is before this echo, or after it: only the
        // echoes before this line's are surely its own (a session begun
        // meanwhile is another unit's).
        noteAnswers(load, true);
        if (!confirmed) {
            std::printf("Did not receive configuration parameter %s\n", qPrintable(parameters));
            // A cable moved (or a switch box turned) shows as an echo that
            // did not come.
            load->confirmed->doubt();
            // The line went silent while the unit's session lasted (another
            // unit's answer ends it, and its echoes reach no waiter).
            if (!m_replied && load->silentLine < 0 && load->handler->linkSession() == load->session)
                load->silentLine = e.lineNumber;
        }
        if (!confirmed && linkLost(load))
            break;
    }
    if (!confirmed)
        m_replies->cancel();
    return confirmed;
}

void ConfigFileLoad::noteAnswers(Run* load, bool lineOut)
{
    const quint64 answers = load->handler->linkedUnitAnswers();
    if (answers == load->answersSeen || load->handler->linkSession() != load->session)
        return;
    load->answersSeen = answers;
    load->sure = load->written;
    load->sinceSure.clear();
    if (lineOut && load->current)
        load->sinceSure << load->current;
    load->silentLine = -1;
}

// After an echo that did not come, the unit behind the port says who it is.
// Silence or another unit ends the load as a lost link; true when the unit
// linked answers (back after a break).
bool ConfigFileLoad::sameUnitAnswers(Run* load)
{
    if (linkLost(load))
        return false;
    quint32 serial = 0;
    const bool identified = load->handler->identifyAnsweringUnit(&serial, kIdentifyLimitMs);
    bool sameSerial = false;
    const quint32 linked = load->handler->deviceSerial().toUInt(&sameSerial, 16);
    sameSerial = sameSerial && linked == serial;
    if (!identified) {
        load->cutCause = tr("the link to the BMS was lost");
        return false;
    }
    if (!sameSerial || load->handler->linkSession() != load->session) {
        load->cutCause = tr("another BMS answers now");
        return false;
    }
    noteAnswers(load, false);
    return true;
}

// What the units took of the file, as far as their echoes tell.
void ConfigFileLoad::noteTaken(const Run* load, bool whole)
{
    bool known = false;
    const quint32 first = load->unitSerial.toUInt(&known, 16);
    if (!known)
        return;
    if (whole) {
        m_view->configurationTaken(first, true);
        return;
    }
    const QString other = load->handler->otherUnitThatEnded(load->session);
    const bool shared = !other.isEmpty() && load->silentLine < 0;
    if ((shared ? load->sure : load->written) > 0)
        m_view->configurationTaken(first, false);
    if (shared && load->written > load->sure)
        m_view->configurationTaken(other.toUInt(nullptr, 16), false);
}

// The password lines of the file at index, as far as the access level allows.
void ConfigFileLoad::sendPasswords(Run* load, int index)
{
    const ConfigFile::Entry& e = load->lines.at(index);
    uint8_t& level = load->level;
    ConfigFileLoadView* view = m_view;
    Y5ProtocolHandler* handler = load->handler;
    const auto refused = [view](const QString& text) { view->showPasswordRefused(text); };
    const auto sendLine = [view, &e] { view->sendLine(e.name, e.parameters); };
    view->passwordStep(level, 6, [handler] { handler->sendPasswordQuery(0); });
    if (e.parameters.size() <= 2)
        return;
    const bool pairFollows =
        index + 1 < load->lines.size() && load->lines.at(index + 1).kind == ConfigFile::Entry::Password;
    if (pairFollows) {
        load->passwordsHandled = true;
        if (level == 2) {
            if (view->passwordStep(level, 4, sendLine)) {
                if (view->passwordStep(level, 0, [handler] { handler->sendLogout(); }))
                    load->passwordsHandled = false;
            } else {
                // Refused or unanswered: the user must not take the file's
                // passwords for set.
                refused(tr("The BMS did not accept the configuration file's password for access level 2: the "
                           "passwords were not changed."));
            }
        } else {
            refused(QStringLiteral("Configuration file contains passwords. Password configuration is terminated, "
                                   "because password for access level 2 cannot be set from access level %1. "
                                   "Please log in to access level 2 and try again.")
                        .arg(level));
        }
    } else if (level == 1) {
        load->passwordsHandled = !view->passwordStep(level, 4, sendLine);
        // A refusal is said by the reply's own warning; silence is said here.
        if (load->passwordsHandled && view->passwordUnanswered())
            refused(tr("The BMS did not answer the configuration file's password for access level 1: it may "
                       "not have been changed."));
    } else {
        refused(QStringLiteral("Password configuration is terminated, because configuration file lacks password "
                               "for access level 1, therefore password change is denied"));
        load->passwordsHandled = true;
    }
}

void ConfigFileLoad::endEarly(Run* load, const QString& text)
{
    m_awaitedId = -1;
    m_progress = nullptr;
    load->progress->close();
    // The unit must not stay stopped in configuration mode with half a
    // configuration and nobody told: one that answers leaves it now, one
    // that does not once it answers again, and the box says which.
    QString modeNote;
    if (load->configModeEntered) {
        if (!linkLost(load))
            load->handler->setConfigModeIfConnected(false);
        modeNote = load->handler->modeTakeBack().text(load->modeHold);
    }
    m_view->showMessage(modeNote.isEmpty() ? text : text + QLatin1String("\n\n") + modeNote);
    m_running = false;
}

// Line by line, with the window's events processed between two lines; a
// value lets them in, and shows the progress of the lines before it, while
// it is on the wire. False when the load was stopped or a value was not
// confirmed.
bool ConfigFileLoad::sendLines(Run* load)
{
    int counted = 0;
    const auto showProgress = [load, &counted] { load->bar->setValue(counted * 100 / load->lines.size()); };
    const auto whileSent = [&showProgress] {
        showProgress();
        QCoreApplication::processEvents();
    };
    for (int i = 0; i < load->lines.size(); ++i) {
        const ConfigFile::Entry& e = load->lines.at(i);
        if (e.kind != ConfigFile::Entry::Param)
            QCoreApplication::processEvents();
        if (m_stopAsked) {
            endEarly(load, tr("Loading was stopped before line %1 of the file.").arg(e.lineNumber)
                               + QLatin1String("\n\n") + load->partialText());
            return false;
        }
        if (linkLost(load)) {
            endEarly(load, linkLostText(load, e.lineNumber));
            return false;
        }
        if (e.kind == ConfigFile::Entry::Param) {
            const bool valueNext =
                i + 1 < load->lines.size() && load->lines.at(i + 1).kind == ConfigFile::Entry::Param;
            load->nextBytes = valueNext ? valueLineBytes(load->lines.at(i + 1)) : 0;
            if (!writeValue(load, e, whileSent)) {
                if (linkLost(load)) {
                    endEarly(load, linkLostText(load, e.lineNumber));
                    return false;
                }
                // The same file fails the same way: the line and the unit's
                // answer tell what to mend.
                endEarly(load,
                         tr("Configuration loading failed. Could not receive confirmation for command %1").arg(e.line)
                             + QLatin1String("\n\n")
                             + tr("Line %1 of the file: %2.").arg(e.lineNumber).arg(failureReason(kFileAttempts))
                             + QLatin1String("\n\n") + load->partialText());
                m_view->resetLink();
                return false;
            }
            ++load->written;
        } else if (e.kind == ConfigFile::Entry::StateOfCharge) {
            load->lineNotSent = load->lineNotSent || !*sendTold(load->handler, e.name, e.parameters);
        } else {
            if (load->passwordsHandled)
                continue;
            sendPasswords(load, i);
        }
        ++counted;
        if (e.kind != ConfigFile::Entry::Param)
            showProgress();
        load->lastLineDone = std::chrono::steady_clock::now();
    }
    showProgress();
    // The rules that follow read what the page made of the last echoes.
    m_replies->finishHandling();
    return true;
}

// After the last line: the rules run over the new values, the unit leaves
// configuration mode and is reset (unless a CAN speed change runs).
void ConfigFileLoad::complete(Run* load)
{
    m_awaitedId = -1;
    m_progress = nullptr;
    load->progress->close();

    const QString skipped = load->skippedText();
    if (!skipped.isEmpty())
        m_view->showMessage(skipped);

    // The unit's rest before the rules' values counts from the last line:
    // the dialog's closing and the last echoes' handling fall within it.
    std::this_thread::sleep_until(load->lastLineDone + std::chrono::milliseconds(10));
    m_view->applyRules();
    if (load->twoLevels && m_view->accessLevel() <= 1)
        load->handler->setConfigModeIfConnected(false);
    m_running = false;
    if (!(m_speedChangeRunning && m_speedChangeRunning()))
        m_view->resetUnit();
}

bool ConfigFileLoad::run(const QString& fileName)
{
    Run load;
    load.handler = m_view->protocolHandler();
    if (!readFile(fileName, &load))
        return false;
    const QString version = load.handler->deviceVersion();
    sortLines(&load, version);
    if (load.lines.isEmpty()) {
        // Nothing to write: the unit is not reset for nothing.
        const QString skipped = load.skippedText();
        m_view->showMessage((skipped.isEmpty() ? QString() : skipped + QLatin1String("\n\n"))
                            + tr("The file holds nothing this control unit takes: nothing was sent to it."));
        return false;
    }

    // The rules recognise a CAN speed change coming from the file.
    m_view->rememberCanSpeed();
    load.level = uint8_t(qBound(0, m_view->accessLevel(), 2));

    m_running = true;
    m_stopAsked = false;
    load.twoLevels = m_view->hasTwoLevels(version);
    load.configModeEntered = load.twoLevels && m_view->accessLevel() <= 1;
    // Each line is confirmed by its echo: the unit's identity is checked
    // before the first, after an echo that did not come, and beside the
    // lines every so often.
    Y5ProtocolHandler::ConfirmedRun confirmed(load.handler);
    load.confirmed = &confirmed;
    load.session = load.handler->linkSession();
    load.unitSerial = load.handler->deviceSerial();
    load.answersSeen = load.handler->linkedUnitAnswers();
    if (load.configModeEntered) {
        // Should the link end under the load, the unit is taken out of the
        // mode once it answers again.
        load.modeHold =
            load.handler->modeTakeBack().hold(load.handler->deviceSerial(), tr("the configuration file load"));
        load.handler->setConfigModeIfConnected(true);
    }

    QDialog progress;
    openProgress(&load, &progress);
    m_view->clearEditStates();
    if (m_log)
        m_log(QStringLiteral("Starting configuration log"));

    if (!sendLines(&load)) {
        noteTaken(&load, false);
        return false;
    }
    noteTaken(&load, true);
    complete(&load);
    return true;
}
