// Access levels from the unit's "PW1" replies, the buttons and editors each
// level enables, and the login, logout and set-password actions.
#include "ConfigPage.h"

#include "ConfigParam.h"
#include "ConfigPrompter.h"
#include "SessionMark.h"
#include "MainWindowServices.h"
#include "PasswordValidator.h"
#include "Tip.h"
#include "Y5ProtocolHandler.h"
#include "myTabWidget.h"
#include "UnitLines.h"

#include <QCoreApplication>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>

namespace {

// A password travels as a sentence field: no comma, no control character,
// nothing outside Latin-1.
bool isSendablePassword(const QString& password)
{
    for (QChar c : password)
        if (c == QLatin1Char(',') || c.unicode() < 0x20 || c.unicode() == 0x7F || c.unicode() > 0xFF)
            return false;
    return true;
}

} // namespace

ConfigPrompter* ConfigPage::prompter()
{
    if (m_prompter)
        return m_prompter;
    static ConfigPrompter dialogs;
    return &dialogs;
}

bool ConfigPage::isTwoLevelUnit() const
{
    return featureSupported(14, versionText(true));
}

void ConfigPage::updateAccessLevelUi(const QString& line)
{
    if (unitlines::kindOf(line) != LineKind::Level)
        return;
    int digit = 0;
    if (line.size() > 4 && line.at(4).isDigit())
        digit = line.at(4).digitValue();
    const bool twoLevel = isTwoLevelUnit();
    // Kept to be shown again should the unit turn out to have the other
    // number of levels (its features arriving after its level, as they do
    // when it starts again after a reset).
    m_levelReply = line;
    m_levelShownTwoLevel = twoLevel;
    m_levelAwaited = false;
    int windowLevel = 0;
    if (digit == 0) {
        loginButton->setText(twoLevel ? tr("Login to access level 1") : tr("Login..."));
        loginTip->setText(twoLevel ? tr("Login with password to see configuration parameter values and<br>allow "
                                        "firmware updating. NOTE: 10 failed attempts lock out the<br>login access "
                                        "for 10 minutes")
                                   : tr("Login with password to enable configuration parameters change.<br>NOTE: 10 "
                                        "failed attempts lock out the login access for 10 minutes"));
        logoutButton->setText(tr("Logout..."));
        setPasswordButton->setText(QStringLiteral("Set password..."));
        accessLevel = 0;
    } else if (digit == 1) {
        loginButton->setText(twoLevel ? tr("Login to access level 2") : tr("Login..."));
        loginTip->setText(twoLevel ? tr("Log into configuration access mode. NOTE: 10 failed attempts<br>lock out the "
                                        "login access for 10 minutes")
                                   : QString());
        logoutButton->setText(twoLevel ? tr("Logout of access level 1") : tr("Logout..."));
        setPasswordButton->setText(twoLevel ? QStringLiteral("Set level 1 password")
                                            : QStringLiteral("Set password..."));
        // A one-level unit's only login opens everything in the window.
        windowLevel = twoLevel ? 1 : 2;
        accessLevel = 1;
    } else {
        loginButton->setText(tr("Login..."));
        loginTip->setText(QString());
        logoutButton->setText(tr("Logout of access level 2"));
        setPasswordButton->setText(QStringLiteral("Set level 2 password"));
        windowLevel = 2;
        accessLevel = 2;
    }
    if (digit >= 1)
        authenticationFailed = false;
    if (m_window)
        m_window->setAccessLevel(windowLevel);
    updateButtonsEnabled();
    // A level that still allows editing keeps the user's edit not yet
    // committed: the reply that follows a load or a login would otherwise
    // take it back unseen.
    const bool keepEdits = isEditingAllowed(versionText(connected));
    for (ConfigParam* p : qAsConst(m_params)) {
        if (keepEdits && p->editState == Edited && p->slot && p->slot->valid)
            continue;
        p->editState = NoValue;
        refreshParamWidget(p, connected);
    }
}

void ConfigPage::followUnitLevels()
{
    if (!m_levelReply.isEmpty() && isTwoLevelUnit() != m_levelShownTwoLevel)
        updateAccessLevelUi(m_levelReply);
}

void ConfigPage::storePasswordReply(const QString& line)
{
    const QChar c = line.size() > 4 ? line.at(4) : QChar();
    if (unitlines::kindOf(line) == LineKind::Level) {
        if (c == QLatin1Char('0') || c == QLatin1Char('1') || c == QLatin1Char('2'))
            passwordReplyState = c.digitValue();
        else if (c == QLatin1Char('?'))
            passwordReplyState = 3;
    } else if (line.startsWith(QLatin1String("PW2"))) {
        if (c == QLatin1Char('1'))
            passwordReplyState = 4;
        else if (c == QLatin1Char('0'))
            passwordReplyState = 5;
    }
    QCoreApplication::processEvents();
}

void ConfigPage::updateButtonsEnabled()
{
    // A button with the focus that goes off would hand the focus on to the
    // next one (after a login: "Logout"): it goes to the tab bar instead,
    // where the next key changes nothing.
    QWidget* focused = window()->focusWidget();
    const bool focusHere = focused && focused != this && isAncestorOf(focused);
    updateButtonsEnabledNow();
    if (focusHere && !focused->isEnabled() && tabWidget)
        tabWidget->tabBar()->setFocus(Qt::OtherFocusReason);
}

void ConfigPage::updateButtonsEnabledNow()
{
    const bool editing = isEditingAllowed(versionText(true));
    const bool c = connected;
    const bool loggedIn = accessLevel != 0;
    loginButton->setEnabled(c && !editing && !m_levelAwaited);
    setPasswordButton->setEnabled(c && loggedIn && !m_levelAwaited);
    logoutButton->setEnabled(c && loggedIn && !m_levelAwaited);
    saveButton->setEnabled(c);
    loadButton->setEnabled(c && loggedIn);
    for (QWidget* button : qAsConst(actionButtons))
        button->setEnabled(editingActionButtons.contains(button) ? editing && c : c && loggedIn);
    // The CAN Devices section's buttons also follow its discovery, its cell
    // limit and its jobs.
    if (discoverButton)
        refreshCanDeviceButtons();
    if (scibDiscoverButton)
        refreshScibButtons();
    // The CGMs' own commits re-address a module as the CAN Devices commit
    // does: the same level; a job on the bus keeps them off.
    if (!editing || !c)
        setModuleCommitButtonsEnabled(false);
    else if (m_canJobs.idle())
        setModuleCommitButtonsEnabled(true);
    for (ConfigParam* p : qAsConst(m_params)) {
        const int id = p->paramId();
        if (id == 0x1608 && (p->bitMask & 0x200))
            manualChargerIdControl = p->slot->value & 0x200;
        else if (id >= 0x1A3A && id <= 0x1AB6 && p->widget)
            p->widget->setEnabled(manualChargerIdControl && editing && c && p->slot->valid);
    }
}

void ConfigPage::resetAccessLevelUi()
{
    if (m_window)
        m_window->setAccessLevel(0);
    accessLevel = 0;
    loginButton->setText(tr("Login..."));
    setPasswordButton->setText(QStringLiteral("Set password..."));
    logoutButton->setText(tr("Logout..."));
    // Until the unit says where it stands after the reset (a login sent
    // meanwhile would reach a unit that is starting again).
    m_levelReply.clear();
    m_levelAwaited = true;
    updateButtonsEnabled();
    // Nor may anything be edited at a level the unit no longer grants.
    for (ConfigParam* p : qAsConst(m_params))
        refreshParamWidget(p, connected);
}

void ConfigPage::slotLoginPressed()
{
    Y5ProtocolHandler* handler = protocolHandler();
    // The link asks for the password as it links the unit (its login box),
    // or the user pressed "Login..." with the unit linked.
    const bool linkWaitsForLogin = handler && !handler->loginAnswered() && handler->unit().loginAwaited();
    if (accessLevel != 2) {
        if (authenticationFailed) {
            authenticationFailed = false;
            rememberedPassword.clear();
            prompter()->showMessage(tr("Authentication failed!\nPlease check your password and try again."));
        }
        QString password;
        bool accepted = false;
        // Only into the unit it was typed for: an update's wait may meet
        // another unit.
        const qint64 serial = linkedSerial();
        if (m_updateInProgress && m_updateInProgress() && !rememberedPassword.isEmpty() && serial >= 0
            && serial == m_passwordSerial) {
            password = rememberedPassword;
            accepted = true;
        } else {
            const SessionMark asked(handler);
            password = prompter()->askPassword(this, tr("Enter login password"),
                                               accessLevel == 0 ? tr("BMS Level 1 password:")
                                                                : tr("BMS Level 2 password:"),
                                               &accepted);
            // Typed for the unit that was linked as the prompt showed.
            if (accepted && !password.isEmpty() && !answerHolds(asked, tr("the password was not sent.")))
                accepted = false;
            rememberedPassword = accepted ? password : QString();
            m_passwordSerial = serial;
        }
        if (accepted && !password.isEmpty() && handler) {
            if (!isSendablePassword(password)) {
                rememberedPassword.clear();
                prompter()->showMessage(tr("The password was not sent: it must not contain commas or control "
                                           "characters."));
            } else if (linkWaitsForLogin) {
                // The link's own wait for the login judges the answer.
                if (!handler->sendPassword(password))
                    rememberedPassword.clear();
            } else {
                // Remembered once the unit's level says it took it.
                rememberedPassword.clear();
                const int before = accessLevel;
                runPasswordJob(tr("the login"), QStringLiteral("PW1,"), password, tr("the password"), {},
                               [this, password, serial, before](const JobLedger& ledger) {
                                   // (Another query's answer may have come first: the
                                   // level the page holds now counts too.)
                                   const QString answer = ledger.answers.value(0);
                                   const int level = answer.size() > 4 ? answer.at(4).digitValue() : -1;
                                   if (qMax(level, accessLevel) > before) {
                                       rememberedPassword = password;
                                       m_passwordSerial = serial;
                                   }
                               });
            }
        }
    }
    // The handler's connection-time login waits for this, whatever happened.
    if (handler)
        handler->answerLogin();
}

void ConfigPage::runPasswordJob(const QString& jobName, const QString& name, const QString& parameters,
                                const QString& label, const QStringList& accepted,
                                const std::function<void(const JobLedger&)>& done)
{
    Job job;
    job.name = jobName;
    job.steps << JobStep::ask(name, parameters, name, accepted, label);
    // Only into the unit linked as it was asked for, also when it waits.
    if (m_jobRunner)
        job.forSerial = m_jobRunner->linkedSerial();
    const QPointer<ConfigPage> self(this);
    const auto start = [self, job, done] {
        if (!self)
            return;
        self->m_passwordJobRunning = true;
        const bool started = self->runJob(job, [self, done](const JobLedger& ledger) {
            if (!self)
                return;
            self->m_passwordJobRunning = false;
            // Answered: the caller says what the answer means.
            if (ledger.isDone() || ledger.end == JobLedger::End::Refused)
                done(ledger);
            else
                self->prompter()->showMessage(ledger.text());
            if (!self->m_passwordJobsWaiting.isEmpty())
                self->m_passwordJobsWaiting.takeFirst()();
        });
        if (started)
            return;
        self->m_passwordJobRunning = false;
        const QString other = self->m_jobRunner ? self->m_jobRunner->runningJob() : QString();
        self->prompter()->showMessage(other.isEmpty() ? tr("Nothing was sent: no BMS answers on the port.")
                                                      : tr("Nothing was sent: %1 runs. Try again once it has ended.")
                                                            .arg(other));
        if (!self->m_passwordJobsWaiting.isEmpty())
            self->m_passwordJobsWaiting.takeFirst()();
    };
    if (m_passwordJobRunning)
        m_passwordJobsWaiting << start;
    else
        start();
}

qint64 ConfigPage::linkedSerial() const
{
    quint32 serial = 0;
    const Y5ProtocolHandler* handler = protocolHandler();
    return handler && handler->identifiedSerial(&serial) ? qint64(serial) : -1;
}

void ConfigPage::forgetSessionSecrets()
{
    // An update keeps its unit's password through the unit's restarts; it
    // goes back only into that unit.
    if (!(m_updateInProgress && m_updateInProgress())) {
        rememberedPassword.clear();
        m_passwordSerial = -1;
    }
    m_levelAwaited = false;
}

void ConfigPage::slotAuthenticationFailed()
{
    authenticationFailed = true;
}

void ConfigPage::slotLogoutPressed()
{
    rememberedPassword.clear();
    if (protocolHandler())
        runPasswordJob(tr("the logout"), QStringLiteral("PW1,"), QString(), tr("the logout"), {},
                       [](const JobLedger&) {});
}

void ConfigPage::slotSetPasswordPressed()
{
    if (refuseWhileUpdating())
        return;
    const SessionMark asked(protocolHandler());
    for (;;) {
        bool accepted = false;
        const QString first =
            prompter()->askNewPassword(this, tr("Set new password"), tr("BMS Password:"), &accepted);
        if (!accepted)
            return;
        if (!first.isEmpty() && (first.size() < 4 || first.size() > 8)) {
            prompter()->showMessage(tr("Password must be between 4 to 8 charcters.\nEmpty string disables password."));
            continue;
        }
        // What is set can be saved in a configuration file and loaded.
        if (!PasswordValidator::fitsAlphabet(first)) {
            prompter()->showMessage(PasswordValidator::alphabetNote());
            continue;
        }
        const QString second =
            prompter()->askNewPassword(this, tr("Re-enter the password"), tr("Re-enter BMS password:"), &accepted);
        if (!accepted)
            return;
        if (first != second) {
            prompter()->showMessage(tr("Passwords don't match. Enter again"));
            continue;
        }
        if (!answerHolds(asked, tr("the password was not sent.")))
            return;
        Y5ProtocolHandler* handler = protocolHandler();
        if (handler && !handler->updateRunning) {
            // Remembered once the unit says it took it.
            const qint64 serial = linkedSerial();
            runPasswordJob(tr("setting the password"), QStringLiteral("PW2,"), first, tr("the new password"),
                           {QStringLiteral("PW2,1")}, [this, first, serial](const JobLedger& ledger) {
                               if (ledger.isDone()) {
                                   rememberedPassword = first;
                                   m_passwordSerial = serial;
                                   return;
                               }
                               prompter()->showMessage(
                                   tr("The BMS refused the new password.\nThe password was not changed."));
                           });
        }
        return;
    }
}
