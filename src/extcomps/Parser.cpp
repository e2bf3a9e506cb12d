#include "Parser.h"

#include "DisplayConfig.h"
#include "DisplayUnit.h"
#include "Proto.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QStatusBar>
#include <QTimer>

Parser::Parser(Proto* p, DisplayUnit* w, config* r) : proto(p), window(w), registry(r)
{
    eraseAddresses = {0x0800C000, 0x08004000, 0x08008000, 0x0800C000,
                      0x08010000, 0x08020000, 0x08040000, 0x08060000};
    connect(window, &DisplayUnit::windowClosed, this, [this] { tries = 0; }, Qt::DirectConnection);
    connect(proto, &Proto::packetParsed, this, [this] { parsePacket(proto->takePacket()); }, Qt::DirectConnection);
    window->installEventFilter(this);
}

bool Parser::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window && event->type() == QEvent::Close)
        st = ParserState::Idle;
    return false;
}

void Parser::send(quint8 command, const QByteArray& payload)
{
    proto->sendPacket(Packet{command, payload});
}

bool Parser::statusOk(const QByteArray& payload)
{
    QByteArray text = payload;
    const int zero = text.indexOf('\0');
    if (zero >= 0)
        text.truncate(zero);
    if (text.trimmed().isEmpty())
        return true;
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    // A garbled word is no success.
    return ok && v == 0;
}

void Parser::abortUpgrade()
{
    noteIfUnfinished();
    st = ParserState::Idle;
    emit window->updateProgress(0);
    window->upgradeTimer->stop();
    window->f.upgradeRequested = false;
    window->f.answered = false;
    window->imageData->clear();
    writeAddr = startAddr = 0x0800C000;
}

void Parser::resetConversation()
{
    st = ParserState::Idle;
    nextParam = 2;
    paramEnd = 7;
    tries = 0;
    DisplayUnit::Flags& f = window->f;
    const bool upgrading = f.upgradeRequested;
    f = DisplayUnit::Flags();
    f.upgradeRequested = upgrading;
}

int Parser::requestNextParam()
{
    if (nextParam == paramEnd)
        return -1;
    requestParam(quint32(nextParam));
    ++nextParam;
    return 0;
}

void Parser::requestParam(quint32 id)
{
    QByteArray payload;
    appendLe32(payload, 0);
    appendLe32(payload, id);
    send(CmdParam, payload);
}

void Parser::sendErase(quint32 address)
{
    QByteArray payload;
    appendLe32(payload, address);
    send(CmdErase, payload);
}

bool Parser::eraseIfSectorStart()
{
    if (!eraseAddresses.contains(writeAddr))
        return false;
    window->f.eraseOk = false;
    sendErase(writeAddr);
    return true;
}

void Parser::sendChunk(quint32 address, quint32 length, const QByteArray& data)
{
    QByteArray payload;
    appendLe32(payload, address);
    appendLe32(payload, length);
    payload.append(data);
    send(CmdWrite, payload);
    writeAddr += 64;
}

bool Parser::sendNextChunk()
{
    QByteArray* image = window->imageData;
    const int n = qMin(64, image->size());
    if (n == 0)
        return false;
    QByteArray data = image->left(n);
    image->remove(0, n);
    // The unit is always told 64 bytes; a short last chunk carries them too.
    if (data.size() < 64)
        data.append(QByteArray(64 - data.size(), '\0'));
    sendChunk(writeAddr, 64, data);
    return true;
}

namespace {

// A reply's number: a length byte (4 at the most), then that many bytes, low first.
bool replyNumber(const QByteArray& payload, quint32* number)
{
    if (payload.isEmpty())
        return false;
    *number = readLe(payload, 1, qMin(int(quint8(payload.at(0))), 4));
    return true;
}

} // namespace

bool Parser::showSerialNumber(const QByteArray& payload)
{
    quint32 serial = 0;
    if (!replyNumber(payload, &serial))
        return false;
    window->serialNumberRead(serial);
    if (serial == 0) {
        window->serialLabel->clear();
        return false;
    }
    window->serialLabel->setText(QStringLiteral("%1").arg(serial, 8, 16, QLatin1Char('0')));
    return true;
}

bool Parser::showFirmwareVersion(const QByteArray& payload)
{
    quint32 version = 0;
    if (!replyNumber(payload, &version))
        return false;
    if (version != 0) {
        window->inBootLoader = false;
        window->versionLabel->setText(versionText(version));
        return true;
    }
    window->inBootLoader = true;
    // Settings shown by an earlier identification are not the boot loader's.
    if (window->settings->isEnabled())
        window->setControlsEnabled(false, true);
    window->versionLabel->setText(QStringLiteral("boot"));
    if (!window->f.upgradeRequested)
        send(CmdStartApp);
    return true;
}

QString Parser::versionText(quint32 v)
{
    return QStringLiteral("%1.%2.%3").arg((v >> 24) & 0xFF).arg((v >> 16) & 0xFF).arg((v >> 8) & 0xFF);
}

void Parser::noteIfUnfinished()
{
    // From the first erase on, the unit's application is no longer whole.
    if (window->f.upgradeRequested && (st == ParserState::AwaitErase || st == ParserState::AwaitWrite))
        window->upgradeLeftUnfinished();
}

void Parser::upgradeFailed(const QString& what)
{
    noteIfUnfinished();
    st = ParserState::Idle;
    window->f.answered = false;
    window->f.upgradeRequested = false;
    window->status->showMessage(what);
}

void Parser::parsePacket(const Packet& packet)
{
    DisplayUnit::Flags& f = window->f;
    switch (packet.command) {
    case CmdErase:
        eraseReplied(packet);
        break;
    case CmdEnterBoot:
        f.bootSeen = true;
        if (!f.upgradeRequested) {
            bootTry();
            break;
        }
        if (f.answered)
            imageTotal = window->imageData->size();
        step(packet);
        break;
    case CmdWrite:
        writeReplied(packet);
        break;
    case CmdStartApp:
        applicationStarted();
        break;
    case CmdReadSerial:
        f.serialReplied = true;
        step(packet);
        break;
    case CmdReadVersion:
        f.versionReplied = true;
        step(packet);
        break;
    case CmdIdentify:
        f.answered = true;
        window->status->showMessage(QString());
        step(packet);
        break;
    case CmdRepeat:
        // Only an upgrade has a time-out to restart: outside one it would
        // later undo what the window shows.
        if (f.upgradeRequested)
            window->upgradeTimer->start(kAckTimeoutMs);
        proto->sendPacket(proto->lastSentPacket());
        step(packet);
        break;
    case CmdParam:
        paramReplied(packet);
        break;
    case CmdNotify:
        step(packet);
        break;
    default:
        break;
    }
}

bool Parser::takeAcknowledgement(const Packet& packet, bool& acked, bool& ok)
{
    if (!window->f.answered)
        return false;
    window->upgradeTimer->start(kAckTimeoutMs);
    acked = true;
    ok = statusOk(packet.payload);
    return true;
}

void Parser::eraseReplied(const Packet& packet)
{
    DisplayUnit::Flags& f = window->f;
    takeAcknowledgement(packet, f.eraseAcked, f.eraseOk);
    step(packet);
}

void Parser::writeReplied(const Packet& packet)
{
    DisplayUnit::Flags& f = window->f;
    if (takeAcknowledgement(packet, f.writeAcked, f.writeOk)) {
        const int sent = imageTotal - window->imageData->size();
        emit window->updateProgress(imageTotal > 0 ? int(qint64(sent) * 100 / imageTotal) : 0);
        // Lets the progress bar repaint during a long upgrade.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    step(packet);
}

void Parser::applicationStarted()
{
    DisplayUnit::Flags& f = window->f;
    // The try count stays: a unit that keeps coming back to its boot
    // loader must end in the "corrupted" message, not in a loop.
    const bool upgraded = f.upgradeRequested || window->newFirmwarePending;
    st = ParserState::Idle;
    f.upgradeRequested = false;
    window->upgradeTimer->stop();
    window->inBootLoader = false;
    emit window->updateProgress(0);
    if (upgraded)
        window->newFirmwareStarted();
    else
        window->setControlsEnabled(true, true);
    send(CmdIdentify);
}

void Parser::paramReplied(const Packet& packet)
{
    const quint32 id = readLe(packet.payload, 0, 4);
    const int size = packet.payload.size() > 4 ? quint8(packet.payload.at(4)) : 0;
    const bool sized = size >= 1 && size <= 4 && packet.payload.size() >= 5 + size;
    if (sized && id <= 7
        && registry->setParamValue(int(id), size, packet.payload.constData() + 5) == config::NotUnderstood)
        window->settingNotUnderstood(int(id), readLe(packet.payload, 5, size));
    // The unit's own word on the setting: a write of it has arrived.
    window->settingConfirmed(int(id), sized, readLe(packet.payload, 5, sized ? size : 0));
    if (!window->f.paramsLoaded)
        step(packet);
    else
        window->tellNotUnderstood();
}

void Parser::step(const Packet& packet)
{
    switch (st) {
    case ParserState::Idle:
        startConversation();
        break;
    case ParserState::AwaitSerial:
        serialNumberRead(packet.payload);
        break;
    case ParserState::AwaitVersion:
        versionRead(packet.payload);
        break;
    case ParserState::AwaitBoot:
        bootLoaderEntered();
        break;
    case ParserState::AwaitErase:
        sectorErased();
        break;
    case ParserState::AwaitWrite:
        chunkWritten();
        break;
    case ParserState::AwaitRestart:
        break;
    case ParserState::ReadParams:
        paramRead();
        break;
    }
}

// An answering unit: into its boot loader for an upgrade, else its serial
// number is read.
void Parser::startConversation()
{
    DisplayUnit::Flags& f = window->f;
    if (!f.answered)
        return;
    writeAddr = 0x0800C000;
    if (f.upgradeRequested) {
        askBootLoader();
    } else {
        st = ParserState::AwaitSerial;
        send(CmdReadSerial);
    }
}

// A unit without a serial number is in its boot loader.
void Parser::serialNumberRead(const QByteArray& payload)
{
    DisplayUnit::Flags& f = window->f;
    if (!f.serialReplied) {
        st = ParserState::Idle;
    } else if (showSerialNumber(payload)) {
        st = ParserState::AwaitVersion;
        f.serialReplied = false;
        send(CmdReadVersion);
    } else {
        askBootLoader();
    }
}

void Parser::askBootLoader()
{
    st = ParserState::AwaitBoot;
    send(CmdEnterBoot);
}

// After the version the settings are read, one parameter at a time.
void Parser::versionRead(const QByteArray& payload)
{
    DisplayUnit::Flags& f = window->f;
    if (!f.versionReplied)
        return;
    if (showFirmwareVersion(payload)) {
        if (!window->inBootLoader)
            window->newFirmwareIdentified();
        st = ParserState::ReadParams;
        f.paramsLoaded = false;
        nextParam = 2;
        paramEnd = 7;
        if (requestNextParam() == -1)
            st = ParserState::Idle;
    } else {
        st = ParserState::Idle;
        f.answered = false;
        f.upgradeRequested = false;
    }
    f.versionReplied = false;
}

void Parser::bootLoaderEntered()
{
    DisplayUnit::Flags& f = window->f;
    if (!f.bootSeen)
        return;
    window->inBootLoader = true;
    // Controls first: disabling them empties the labels, and the unit's
    // state must stay visible.
    if (f.upgradeRequested) {
        window->setControlsEnabled(false, false);
        st = ParserState::AwaitErase;
        f.bootSeen = false;
        eraseIfSectorStart();
    } else {
        qDebug() << "init upgrade == false";
        st = ParserState::Idle;
        window->setControlsEnabled(false, true);
        f.bootSeen = false;
    }
    window->versionLabel->setText(QStringLiteral("boot"));
    window->serialLabel->clear();
}

void Parser::sectorErased()
{
    DisplayUnit::Flags& f = window->f;
    if (!f.eraseAcked || !f.upgradeRequested)
        return;
    if (f.eraseOk) {
        st = ParserState::AwaitWrite;
        f.eraseAcked = false;
        if (!sendNextChunk())
            imageWritten();
    } else {
        upgradeFailed(tr("Upgrade failed: the display unit could not erase its flash memory."));
    }
}

// The next chunk, after erasing the sector it starts when it starts one;
// after the last chunk the unit restarts into its new firmware.
void Parser::chunkWritten()
{
    DisplayUnit::Flags& f = window->f;
    if (!f.writeAcked || !f.upgradeRequested)
        return;
    if (!f.writeOk) {
        upgradeFailed(tr("Upgrade failed: the display unit could not write its flash memory."));
        return;
    }
    f.writeAcked = false;
    // An image that ends on a sector's start erases nothing beyond it.
    if (!window->imageData->isEmpty() && eraseIfSectorStart())
        st = ParserState::AwaitErase;
    else if (!sendNextChunk())
        imageWritten();
}

void Parser::imageWritten()
{
    // Not done until the unit says it started the new firmware: the upgrade
    // and its time-out run on until that answer.
    DisplayUnit::Flags& f = window->f;
    st = ParserState::AwaitRestart;
    f.answered = false;
    send(CmdStartApp);
    emit window->updateProgress(100);
    window->upgradeTimer->start(kAckTimeoutMs);
    tries = 0;
    window->status->clearMessage();
}

void Parser::paramRead()
{
    if (requestNextParam() == 0) {
        emit window->updateProgress(0);
        window->upgradeTimer->stop();
        window->status->clearMessage();
        tries = 0;
    } else {
        st = ParserState::Idle;
        window->f.paramsLoaded = true;
        window->stopPortScan();
        // Said once the read is over: each request clears the status bar.
        window->unitRead();
    }
}

void Parser::bootTry()
{
    window->inBootLoader = true;
    if (tries >= tryLimit) {
        // A unit whose upgrade was broken off here is named as such.
        const QString note = window->unfinishedUpgradeNote();
        window->status->showMessage(note.isEmpty() ? tr("Device flash memory is corrupted. Please upgrade firmware.")
                                                   : note);
        window->versionLabel->setText(QStringLiteral("boot"));
        window->setControlsEnabled(false, true);
        st = ParserState::AwaitBoot;
        step(Packet{CmdEnterBoot, QByteArray()});
        return;
    }
    ++tries;
    window->status->showMessage(tr("Trying to boot device application... (%1/%2)").arg(tries).arg(tryLimit), 4000);
    st = ParserState::Idle;
    emit window->updateProgress(0);
    window->upgradeTimer->stop();
    window->imageData->clear();
    writeAddr = startAddr = 0x0800C000;
    send(CmdStartApp);
}
