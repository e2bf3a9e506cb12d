#pragma once

#include "Pty.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// The display unit on a pseudo-terminal: its packet framing and CRC-32 (its
// own byte-wise routine), the application's answers (identification, serial
// number, version, settings) and the boot loader's (erase, write, start the
// application) over a model of its flash. Records every packet received.
// Runs on its own thread; every public call is safe from any thread.
//
// The tool finds it through BMS_SERIAL_PORTS, which lists each path as a
// "USB Serial Port".
class DisplayUnitSim
{
public:
    struct Options
    {
        quint32 serial = 0x12345678;
        quint32 version = 0x01020300; // 1.2.3
        bool startInBootloader = false;
        // The boot loader checks an image before it starts it: one whose
        // writing was broken off stays invalid until a whole upgrade ends
        // with its start. false: any application whose first word is
        // written is started, whole or not.
        bool checkedImage = true;
        // Settings 2 to 6: sleep time, units, mode, (unused), contrast.
        QMap<int, quint32> params{{2, 300}, {3, 1}, {4, 0}, {5, 7}, {6, 128}};
        // Fault knobs from the start, as their setters below set them.
        bool silent = false;
        int corruptReplies = 0;
        bool failErase = false;
        bool failWrite = false;
        int repeatWrite = -1;
        int unplugAtWrite = -1;
        bool stuckInBootloader = false;
        bool ignoreStart = false;
        bool silentAfterStart = false;
        int replyDelayMs = 0;
        bool plainStatus = false;
        // How long a pulled adapter stays out in the standalone program.
        int replugAfterMs = 5000;
    };

    // The standalone program's command line.
    struct CommandLine
    {
        Options options;
        QString link;
        QString imageFile; // where to write an image the unit takes
        bool help = false;
    };
    static bool parseArguments(const QStringList& args, CommandLine* out, QString* error);
    static QString helpText();
    // "1.2.3" as the unit's version value (bytes 3, 2, 1); 0 when not one.
    static quint32 versionValue(const QString& text);

    // One packet as the unit received it.
    struct Received
    {
        qint64 ms = 0;        // since start()
        quint8 command = 0;
        QByteArray payload;   // data and padding, without the CRC
        bool crcOk = false;
    };

    // The unit's flash sectors from 0x08000000 on (16, 16, 16, 16, 64,
    // 128, 128, 128 KiB); the application starts at 0x0800C000.
    static constexpr quint32 kAppStart = 0x0800C000;
    static constexpr quint32 kFlashEnd = 0x08080000;

    DisplayUnitSim();
    explicit DisplayUnitSim(const Options& options);
    ~DisplayUnitSim();
    DisplayUnitSim(const DisplayUnitSim&) = delete;
    DisplayUnitSim& operator=(const DisplayUnitSim&) = delete;

    bool start(const QString& linkPath = QString());
    void stop();
    QString portPath() const;

    // The unit's own framing and CRC-32 (CRC-32/MPEG-2 over each word's
    // bytes in reverse order).
    static QByteArray frame(quint8 command, const QByteArray& payload, bool corrupt = false);
    static quint32 unitCrc(const QByteArray& block);
    // An ".img" file the unit takes: headerText (such as
    // "010203000007E30C1F": version 1.2.3 of 2019-12-31) zero-padded to 32
    // bytes and encrypted with the image key, then bodySize bytes of body.
    static QByteArray imageFile(const QByteArray& headerText, int bodySize);
    // An image of this version released on date; its body reaches past the
    // second sector, so an upgrade erases more than one.
    static QByteArray releaseImage(quint32 version, const QDate& date);
    // The application carries its own version: "VERS" and the version value
    // (least significant byte first) at this offset from its start. A
    // started application without them keeps the version the unit had.
    static constexpr int kVersionRecordOffset = 0x20;
    // body with that record of version (body is at least 40 bytes long).
    static QByteArray withVersion(QByteArray body, quint32 version);

    QList<Received> received() const;
    QList<quint8> receivedCommands() const;
    void clearReceived();
    bool waitUntil(const std::function<bool(const QList<Received>&)>& pred, int timeoutMs) const;
    // Waits for the n-th (1-based) packet with this command since the last clear.
    bool waitForCommand(quint8 command, int timeoutMs, int count = 1) const;

    // Unit state.
    bool inBootloader() const;
    quint32 serial() const;
    quint32 param(int id) const;
    void setParam(int id, quint32 value);
    // The flash from the application start, as many bytes as asked.
    QByteArray flash(int length) const;
    QList<quint32> erasedSectors() const; // every erase, in order
    int writesOverUnerased() const;       // writes to bytes not erased first
    int shortWrites() const;              // writes carrying fewer bytes than their length field
    int chunkWrites() const;

    // Sends a packet unasked (framed, subject to the corrupt knob).
    void sendPacket(quint8 command, const QByteArray& payload = QByteArray());
    void sendRaw(const QByteArray& bytes);

    // Fault knobs.
    void setSilent(bool on);               // records, never answers
    void corruptNextReplies(int n);        // their CRC is wrong
    void failNextErase();                  // status "1"
    void failNextWrite();                  // status "1"
    void repeatWrite(int chunkIndex);      // answers that write (0-based) with 0x87 once
    void setStuckInBootloader(bool on);    // 0x83 in the boot loader answers 0x81
    void setIgnoreStart(bool on);          // 0x83 in the boot loader goes unanswered
    // The boot loader confirms the start (0x83), then the application it
    // started never answers: records only, as setSilent.
    void setSilentAfterStart(bool on);
    void setReplyDelay(int ms);
    void setPlainStatus(bool on);          // status as a zero byte instead of "0"
    void vanish();                         // the adapter is unplugged
    bool reappear();
    // Pulled out and plugged back at once: the same port name with a new
    // device behind it, as an adapter replugged within a second.
    bool replug();
    bool isPresent() const;
    // The adapter is unplugged as this write (0-based) arrives, unanswered:
    // a cable pulled halfway through an upgrade. -1 off.
    void unplugAtWrite(int chunkIndex);

private:
    void loop();
    void handleBytes(const QByteArray& bytes);
    void handlePacket(quint8 command, const QByteArray& payload);
    void replyLocked(quint8 command, const QByteArray& payload);
    void statusReply(quint8 command, bool ok);
    qint64 nowMs() const;
    int sectorOf(quint32 address) const;

    Options opt_;
    Pty pty_;
    mutable std::mutex ptyMutex_; // the pty; taken after mutex_ when both are
    std::thread thread_;
    std::atomic<bool> running_{false};
    qint64 startNs_ = 0;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    QList<Received> record_;
    QByteArray rx_;
    QByteArray flash_;          // 0x08000000 .. kFlashEnd
    QList<quint32> erased_;
    bool boot_ = false;
    quint32 serial_ = 0;
    quint32 version_ = 0;
    QMap<int, quint32> params_;
    int writesOverUnerased_ = 0;
    int shortWrites_ = 0;
    int chunkWrites_ = 0;
    bool silent_ = false;
    int corruptNext_ = 0;
    bool failErase_ = false;
    bool failWrite_ = false;
    int repeatAt_ = -1;
    int unplugAt_ = -1;
    bool stuck_ = false;
    bool ignoreStart_ = false;
    bool silentAfterStart_ = false;
    int delayMs_ = 0;
    bool plainStatus_ = false;
    bool present_ = false;
    // The application is whole (checked image).
    bool appValid_ = true;
    // An upgrade is writing the application: from the erase of its first
    // sector until its start, or until anything else breaks it off.
    bool imageOpen_ = false;
    int imageChunks_ = 0;
};
