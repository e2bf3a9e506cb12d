#include "LogWriter.h"

#include "UnitLines.h"

#include <QDir>

LogWriter::LogWriter(Hooks hooks)
    : hooks_(std::move(hooks))
{
    if (!hooks_.now)
        hooks_.now = [] { return QDateTime::currentDateTime(); };
    fileDate_ = hooks_.now().date();
}

LogWriter::~LogWriter()
{
    std::lock_guard<std::mutex> lock(mutex_);
    file_.close();
}

QString LogWriter::fileName(quint32 serial, const QDate& date, int part)
{
    QString name = QString::asprintf("BMS_SN%u_%04i%02i%02i", serial, date.year(), date.month(), date.day());
    if (part > 0)
        name += QString::asprintf("_%01i", part);
    return name + QStringLiteral(".log");
}

QString LogWriter::formatLine(const QTime& time, int level, const QString& text)
{
    QString body = text;
    body.remove(QLatin1Char('\r'));
    body.remove(QLatin1Char('\n'));
    return QString::asprintf("%02i:%02i:%02i.%03i,%1i,", time.hour(), time.minute(), time.second(), time.msec(), level)
        + body + QLatin1Char('\n');
}

QString LogWriter::maskPasswords(const QString& text)
{
    for (const QLatin1String prefix : {QLatin1String("<-"), QLatin1String("Not sent: ")}) {
        if (!text.startsWith(prefix))
            continue;
        const QString sentence = text.mid(prefix.size());
        // The password is its first field.
        if (!unitlines::carriesPassword(sentence))
            return text;
        return prefix + unitlines::nameOf(sentence) + QStringLiteral(",***");
    }
    return text;
}

void LogWriter::setSerial(quint32 serial)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Another unit's lines go to its own file, from the next line on. Its
    // parts are its own: the last unit's part number is not its.
    if (serial != serial_) {
        file_.close();
        filePart_ = 0;
        sizeExceeded_ = false;
    }
    serial_ = serial;
    serialKnown_ = true;
}

bool LogWriter::isSerialKnown() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return serialKnown_;
}

void LogWriter::setRequestedDir(const QString& dir)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A failure in the new directory is told anew.
    if (dir != requestedDir_)
        failureTold_ = false;
    requestedDir_ = dir;
}

QString LogWriter::requestedDir() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requestedDir_;
}

void LogWriter::setMaxFileSize(qint64 bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    maxFileSize_ = bytes;
}

QString LogWriter::currentFilePath() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return file_.isOpen() ? file_.fileName() : QString();
}

int LogWriter::pendingLineCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_.size();
}

bool LogWriter::writeRaw(const QString& line)
{
    const QByteArray bytes = line.toLatin1();
    const qint64 written = file_.write(bytes);
    if (written == bytes.size()) {
        failureTold_ = false;
        return true;
    }
    noteFailure();
    // The line is written again whole later: a head of it left in the file
    // would run into that copy.
    if (written > 0)
        file_.resize(file_.size() - written);
    return false;
}

void LogWriter::noteFailure()
{
    if (failureTold_)
        return;
    failureTold_ = true;
    failurePath_ = file_.fileName();
    failureError_ = file_.errorString();
}

void LogWriter::keepPending(const QString& line)
{
    pending_.append(line);
    // A tool left without a unit must not grow without bound: the oldest
    // lines go first, and the file says how many.
    while (pending_.size() > kMaxPendingLines) {
        pending_.removeFirst();
        ++droppedPending_;
    }
}

bool LogWriter::openFile(const QDate& today)
{
    file_.close();
    dir_ = requestedDir_;
    if (today != fileDate_)
        filePart_ = 0;
    sizeExceeded_ = false;
    for (;;) {
        if (dir_.isEmpty() || !QDir(dir_).exists()) {
            dir_ = QDir::currentPath();
            requestedDir_ = dir_;
        }
        file_.setFileName(QDir(dir_).filePath(fileName(serial_, today, filePart_)));
        if (!file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered)) {
            noteFailure();
            return false; // the waiting lines stay in memory; the next line tries again
        }
        if (file_.size() > maxFileSize_ && (!pending_.isEmpty() || droppedPending_ > 0)) {
            ++filePart_;
            file_.close();
            continue;
        }
        break;
    }
    fileDate_ = today;
    linesSinceOpen_ = 0;
    if (droppedPending_ > 0) {
        const QString note =
            QStringLiteral("%1 earlier log lines were dropped while they waited for the log file").arg(droppedPending_);
        if (writeRaw(formatLine(hooks_.now().time(), 0, note)))
            droppedPending_ = 0;
    }
    while (!pending_.isEmpty()) {
        if (!writeRaw(pending_.first()))
            break;
        pending_.removeFirst();
    }
    return true;
}

void LogWriter::write(const QString& text, int level)
{
    if (hooks_.enabled && !hooks_.enabled())
        return;
    QString mirrored;
    QString failedPath;
    QString failure;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        mirrored = writeLocked(text, level);
        failedPath.swap(failurePath_);
        failure.swap(failureError_);
    }
    // Told outside the lock, as the line is mirrored.
    if (!failedPath.isEmpty() && hooks_.problem)
        hooks_.problem(failedPath, failure);
    if (!mirrored.isNull() && hooks_.mirror)
        hooks_.mirror(mirrored);
}

QString LogWriter::writeLocked(const QString& text, int level)
{
    const QDateTime now = hooks_.now();
    const QDate today = now.date();
    if (hooks_.linked && !hooks_.linked()) {
        serialKnown_ = false;
        file_.close();
    }
    const bool mustOpen = today != fileDate_ || !file_.isOpen() || requestedDir_ != dir_ || sizeExceeded_;
    if (mustOpen && serialKnown_)
        openFile(today);
    if (level > kLevelLimit)
        return QString();
    const QString line = formatLine(now.time(), level, maskPasswords(text));
    // Behind lines that still wait, a line waits too: the file keeps
    // their order.
    if (file_.isOpen() && pending_.isEmpty() && droppedPending_ == 0 && writeRaw(line)) {
        if (++linesSinceOpen_ >= kReopenEveryLines) {
            linesSinceOpen_ = 0;
            const QString name = file_.fileName();
            file_.close();
            file_.setFileName(name);
            file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered);
        }
        if (file_.isOpen() && file_.size() > maxFileSize_) {
            sizeExceeded_ = true;
            ++filePart_;
        }
    } else {
        keepPending(line);
        // A file that refused a line is closed: the next line opens it
        // again and writes the waiting lines first.
        file_.close();
    }
    return line.left(line.size() - 1);
}
