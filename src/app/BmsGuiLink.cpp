// The link status in the title, the charging state and the first show.
#include "BmsGui.h"

#include "BasePage.h"
#include "Communicator.h"
#include "ConfigPage.h"
#include "ConfigParam.h"
#include "NotSentActions.h"
#include "StartupRules.h"
#include "Param.h"
#include "StatisticsPage.h"
#include "StatusPage.h"
#include "UnitLines.h"
#include "UpdatePage.h"
#include "Y5ProtocolHandler.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QGuiApplication>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QWindow>
#include <QStringList>
#include <algorithm>
#include <QTimer>

namespace {
// How long the window waits for the content to settle before it sizes itself
// for values that arrived.
constexpr int kContentSettleMs = 150;
} // namespace

void BMS_GUI::processCsSentence(const QString& line)
{
    m_charging = chargingAfterCsLine(line, m_charging);
    updateStatisticsActions(!m_charging && m_accessLevel >= 2);
}

void BMS_GUI::slotUpdateStatus(int status)
{
    Communicator* c = m_communicator;
    if (!c || !m_protocolHandler)
        return;
    const QString port = titlePortText(c->portName());
    const bool linked = status != 0 && m_protocolHandler->isConnected();
    const bool boot = linked && m_protocolHandler->isBootMode();
    QString text;
    // Also the bootloader answering for a unit linked in its firmware (a
    // reset): the title must not name a firmware that does not run.
    if (linked && m_protocolHandler->isInBootloader()) {
        text = bootloaderTitle(port);
    } else if (linked) {
        text = linkedTitle(port, m_protocolHandler->deviceSerial(), m_protocolHandler->deviceVersion());
        m_protocolHandler->sendVersionRequest();
    } else {
        text = connectingTitle(m_connectDots);
        m_connectDots = m_connectDots >= 4 ? 0 : m_connectDots + 1;
    }
    if (linked)
        m_connectDots = 0;
    // A report the stopped transport sent before it ended says nothing new.
    if (m_linkStopped)
        text = stoppedTitle(port, m_obsoleteDeclined);
    setWindowTitle(windowTitleFor(text));

    if (status != m_lastLinkStatus) {
        // A link is for every page: the Configuration page offers its load.
        if (status != 0)
            configPage();
        m_lastLinkStatus = status;
        const bool connected = status != 0;
        const QString deviceVersion = m_protocolHandler->deviceVersion();
        if (deviceVersion == QLatin1String("version LED_TEST")
            || deviceVersion == QLatin1String("version CAN_RETRANSMITTER")) {
            m_updatePage->connectionStatusChanged(connected);
            updateStatisticsActions(false);
        } else {
            const QString version = (linked && !boot)
                                        ? m_protocolHandler->versionLine().split(QLatin1Char(',')).value(3)
                                        : QStringLiteral("2.5.0");
            m_statusPage->updateFeatureVisibility(version);
            if (m_configPage)
                m_configPage->updateFeatureVisibility(version);
            if (!(linked && !boot))
                updateStatisticsActions(false);
            m_statusPage->connectionStatusChanged(connected);
            m_updatePage->connectionStatusChanged(connected);
            m_statisticsPage->connectionStatusChanged(connected);
            m_pagesToldLink = true;
            m_pagesLinked = connected;
            m_pagesVersion = version;
            m_pagesHadBitmap = m_featureBitmap.isFeatureBitmapValid();
            if (m_configPage) {
                m_configPage->connectionStatusChanged(connected);
            } else if (!connected) {
                // What the page's report of no link does outside it.
                setAccessLevel(0);
            }
            m_statusPage->setDistanceUnit(g_distanceUnit);
            // Every page that gates on the level learns this unit's, loaded
            // or not: the last unit's must not open anything here.
            if (linked && !boot)
                m_protocolHandler->sendPasswordQuery(20);
        }
    }

    if (!m_windowShown) {
        sizePageList();
        relayoutTree(this);
        fitToScreenAndShow();
        m_windowShown = true;
    }
}

QSize BMS_GUI::neededWindowSize() const
{
    QSize size = m_contentWidget->sizeHint().expandedTo(m_contentWidget->minimumSizeHint());
    if (QWidget* menu = menuWidget())
        size.rheight() += menu->sizeHint().height();
    return size;
}

QSize BMS_GUI::scrollBarRoom() const
{
    return QSize(m_centralScroll->verticalScrollBar()->sizeHint().width(),
                 m_centralScroll->horizontalScrollBar()->sizeHint().height());
}

QRect BMS_GUI::screenRoom() const
{
    QScreen* screen = windowHandle() ? windowHandle()->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return QRect();
    QRect room = screen->availableGeometry();
    if (isVisible()) {
        // The frame the window system puts around the window takes room too.
        const QRect frame = frameGeometry();
        const QRect inner = geometry();
        room.adjust(inner.left() - frame.left(), inner.top() - frame.top(), inner.right() - frame.right(),
                    inner.bottom() - frame.bottom());
    }
    return room;
}

bool BMS_GUI::sizeAnswerPending() const
{
    return isVisible() && m_reportedSize.isValid() && size() != m_reportedSize;
}

void BMS_GUI::resizeWindow(const QSize& size)
{
    resize(size);
    if (!sizeAnswerPending())
        return;
    // A window system that never answers does not hold the sizing for good.
    if (!m_answerTimer) {
        m_answerTimer = new QTimer(this);
        m_answerTimer->setSingleShot(true);
        m_answerTimer->setInterval(1000);
        connect(m_answerTimer, &QTimer::timeout, this, [this] { windowSizeReported(this->size()); });
    }
    m_answerTimer->start();
}

void BMS_GUI::windowSizeReported(const QSize& reported)
{
    m_reportedSize = reported;
    if (m_answerTimer)
        m_answerTimer->stop();
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) {
        m_stateSized = true;
        return;
    }
    if (m_stateSized) {
        // Back from maximised: the size it had before.
        m_stateSized = false;
        return;
    }
    // The size the window holds: the answer to the program's request.
    if (reported == size()) {
        if (m_growAfterAnswer) {
            m_growAfterAnswer = false;
            scheduleGrowToContent();
        }
        return;
    }
    m_userSized = true;
}

void BMS_GUI::fitToScreenAndShow()
{
    const QSize needed = neededWindowSize();
    const QRect available = screenRoom();
    if (available.isValid()) {
        const QRect g = fitWindowGeometry(needed, available, scrollBarRoom());
        resize(g.size());
        move(g.topLeft());
    } else {
        resize(needed);
    }
    show();
    m_firstSize = size();
    m_reportedSize = size();
    if (QWindow* window = windowHandle())
        window->installEventFilter(this);
    m_contentWidget->installEventFilter(this);
    m_pageStack->installEventFilter(this);
    connect(m_pageStack, &QStackedWidget::currentChanged, this, [this] { scheduleGrowToContent(); });
}

bool BMS_GUI::eventFilter(QObject* watched, QEvent* event)
{
    // Values arriving change many labels, one by one while a configuration is
    // read: a look now and then, not one per value.
    if ((watched == m_contentWidget || watched == m_pageStack) && event->type() == QEvent::LayoutRequest)
        scheduleGrowToContent(kContentSettleMs);
    // Seen before the widget takes the new size as its own.
    if (watched == windowHandle() && event->type() == QEvent::Resize)
        windowSizeReported(static_cast<QResizeEvent*>(event)->size());
    // A page the side list reaches while this key is handled is walked to,
    // not chosen (as a click chooses one).
    if (watched == m_pageList && event->type() == QEvent::KeyPress) {
        m_pageListKeys = true;
        QTimer::singleShot(0, this, [this] { m_pageListKeys = false; });
    }
    return QMainWindow::eventFilter(watched, event);
}

bool BMS_GUI::isWindowSizeSettled() const
{
    return !(m_growTimer && m_growTimer->isActive()) && !m_growAfterAnswer && !sizeAnswerPending();
}

void BMS_GUI::scheduleGrowToContent(int delayMs)
{
    if (!m_growTimer) {
        m_growTimer = new QTimer(this);
        m_growTimer->setSingleShot(true);
        connect(m_growTimer, &QTimer::timeout, this, [this] {
            // A page just shown lays itself out in several passes, each
            // asking the next level up: those under way are done first.
            for (int pass = 0; pass < 8; ++pass)
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            growToContent();
        });
    }
    if (m_growTimer->isActive() && m_growTimer->remainingTime() <= delayMs)
        return;
    m_growTimer->start(delayMs);
}

void BMS_GUI::growToContent()
{
    // The content's own layout may not have heard of the page shown; laid
    // out anew here, it needs no further request of its own.
    invalidateLayout(m_contentWidget->layout());
    QCoreApplication::removePostedEvents(m_contentWidget, QEvent::LayoutRequest);
    // The scroll area looks at its content again only when a size changes:
    // a page that needs more room than the last one is never squeezed.
    const QSize least = m_contentWidget->minimumSizeHint();
    if (m_contentWidget->width() < least.width() || m_contentWidget->height() < least.height())
        m_contentWidget->resize(m_contentWidget->size().expandedTo(least));
    // A size the user gave the window is kept.
    if (!isVisible() || m_userSized || (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        return;
    if (sizeAnswerPending()) {
        m_growAfterAnswer = true;
        return;
    }
    const QRect room = screenRoom();
    if (!room.isValid())
        return;
    // The window moves only when the user moves it: what was clicked stays
    // under the pointer. It grows right and down as far as the screen
    // reaches from its corner, and the content scrolls beyond.
    const QPoint corner = geometry().topLeft();
    constexpr int kLeast = 200; // a window moved near the screen's edge stays usable
    const QSize most = QSize(std::max(room.right() + 1 - corner.x(), kLeast),
                             std::max(room.bottom() + 1 - corner.y(), kLeast))
                           .boundedTo(room.size());
    const QSize wanted =
        m_firstSize.expandedTo(windowSizeFor(neededWindowSize(), most, scrollBarRoom())).boundedTo(most);
    if (wanted == size())
        return;
    resizeWindow(wanted);
}

void BMS_GUI::slotReceivedVersionString(QString line)
{
    if (m_protocolHandler->isResetPending()) {
        // After a reset the unit asks for the login again: query it.
        QTimer::singleShot(100, this, [this] {
            // Another version line may have asked already and had its answer.
            if (!m_protocolHandler->isResetPending())
                return;
            // Awaited before it is asked, or a quick reply goes unnoticed.
            m_protocolHandler->awaitLogin();
            m_protocolHandler->sendPasswordQuery(20);
        });
    }
    const QStringList fields = line.split(QLatin1Char(','));
    // Only the linked unit's reply names it: one that was queued before
    // another unit was linked names a unit no longer there.
    if (unitlines::isWellFormedVersionReply(line)
        && serialFromHex(fields.at(2)) == serialFromHex(m_protocolHandler->deviceSerial())) {
        m_bmsSerial = serialFromHex(fields.at(2));
        m_log.setSerial(m_bmsSerial);
    }
}

void BMS_GUI::slotPortProblem(QString text)
{
    // Said once, where the port is chosen; the search goes on meanwhile.
    if (!m_portProblemLabel || sender() != m_communicator.load())
        return;
    // "Cannot open <name>: why": a long port name is cut before the reason
    // is, and where even so the line is too long the reason comes first.
    QStringList names;
    QStringList reasonsFirst;
    static const QRegularExpression head(QStringLiteral("^Cannot open (.+?): (.+)$"));
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = head.match(line);
        if (!m.hasMatch()) {
            reasonsFirst << line;
            continue;
        }
        names << m.captured(1);
        QString why = m.captured(2);
        why[0] = why.at(0).toUpper();
        reasonsFirst << tr("%1 (port %2)").arg(why, m.captured(1));
    }
    m_portProblemLabel->setCutFirst(names);
    m_portProblemLabel->setShortForm(reasonsFirst.join(QLatin1Char('\n')));
    m_portProblemLabel->setText(text);
    m_portProblemLabel->setToolTip(text);
    m_portProblemLabel->setVisible(!text.isEmpty());
}

void BMS_GUI::slotTransportEnded()
{
    // A transport stopped for another (Bluetooth switched on or off) is
    // followed by the next at once: only the user's "No" leaves none.
    Communicator* c = m_communicator;
    if (m_closing || m_destroying || !m_obsoleteDeclined || !c || sender() != c || !c->isStopRequested())
        return;
    m_linkStopped = true;
    setWindowTitle(windowTitleFor(stoppedTitle(titlePortText(c->portName()), m_obsoleteDeclined)));
    // Nothing searches now: the box does not say it does, and the port row
    // shows how to go on.
    if (m_autoConnectBox && m_autoConnectBox->isChecked()) {
        const QSignalBlocker block(m_autoConnectBox);
        m_autoConnectBox->setChecked(false);
    }
    for (QWidget* w : {static_cast<QWidget*>(m_portLabel), static_cast<QWidget*>(m_portCombo),
                       static_cast<QWidget*>(m_refreshButton)})
        if (w)
            w->show();
    if (m_portProblemLabel) {
        const QString text = tr("Not connected: the firmware of the BMS is obsolete. To connect again, choose the "
                                "port or tick \"Auto-connect to BMS\".");
        m_portProblemLabel->setCutFirst({});
        m_portProblemLabel->setShortForm(QString());
        m_portProblemLabel->setText(text);
        m_portProblemLabel->setToolTip(text);
        m_portProblemLabel->show();
    }
}

void BMS_GUI::slotUserSentenceNotSent(QString sentence, QString serial)
{
    if (m_closing || m_destroying)
        return;
    // A value by its caption and tab, as the window shows it.
    const QString action = userActionOfSentence(
        sentence, [this](int id) { return m_configPage ? m_configPage->shownName(id) : QString(); });
    if (!m_notSentActions.contains(action))
        m_notSentActions.append(action);
    m_notSentSerials.insert(serial);
    if (m_notSentShowing)
        return;
    m_notSentShowing = true;
    // What one stall gave up arrives within moments: one box says it all.
    constexpr int kGatherMs = 200;
    QTimer::singleShot(kGatherMs, this, &BMS_GUI::showNotSentActions);
}

void BMS_GUI::slotLeftModeTakenBack(QString text, bool confirmed)
{
    if (m_closing || m_destroying)
        return;
    if (confirmed) {
        m_dialogs->information(this, text);
        return;
    }
    UserQuestion box;
    box.kind = UserQuestion::Warning;
    box.title = tr("Configuration mode");
    box.text = text;
    m_dialogs->warning(box);
}

void BMS_GUI::showNotSentActions()
{
    while (!m_notSentActions.isEmpty() && !m_closing) {
        // Another unit answers now than the one they were meant for: trying
        // again is no step the user has.
        const QString linked = m_protocolHandler && m_protocolHandler->isConnected()
                                   ? m_protocolHandler->deviceSerial()
                                   : QString();
        bool otherUnit = !linked.isEmpty();
        for (const QString& serial : qAsConst(m_notSentSerials))
            otherUnit = otherUnit && !serial.isEmpty() && serial != linked;
        UserQuestion box;
        box.kind = UserQuestion::Warning;
        box.title = tr("Not sent");
        box.text = notSentMessage(m_notSentActions, otherUnit);
        m_notSentActions.clear();
        m_notSentSerials.clear();
        m_dialogs->warning(box);
    }
    m_notSentShowing = false;
}
