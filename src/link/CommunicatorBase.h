#pragma once

#include <QObject>
#include <QString>

#include <chrono>

// The signals every transport raises (serial, Bluetooth, idle).
class CommunicatorBase : public QObject
{
    Q_OBJECT
public:
    CommunicatorBase() : QObject(nullptr) {}
    // sigCanUpdateStatus code (stage 0) after a CAN device update's outcome:
    // the control unit did not confirm leaving its configuration mode.
    static constexpr int kCanUpdateUnitModeNotLeft = 6;

signals:
    // 0: no link (searching), 1: a link session started.
    void sigStatusChanged(int state);
    // At least one verified sentence is queued (only while linked).
    void sigReceivedSentence();
    void sigFirmwareUpdateProgress(int value, int code, QString text = QString());
    // The CAN code's turn, every 30 ms of the run loop.
    void sigCanProcess();
    void sigToshibaSCiBProcess();
    void sigCanUpdateProgress(int value);
    void sigCanUpdateStatus(int stage, int code, QString text = QString());
    void sigCanDeviceOperationStatus(int status, int operation);
    // The run loop has ended; its thread may quit.
    void done();
    // New bytes are in the receive buffer (connect directly to the handler).
    void sigDataReceived();

protected:
    // Run loop: gives the CAN jobs their turn when it is due (they keep
    // their pace whatever the reads do); returns the ms to the next turn.
    int takeJobTurn()
    {
        const auto now = std::chrono::steady_clock::now();
        if (now >= nextJobTurn_) {
            emit sigCanProcess();
            emit sigToshibaSCiBProcess();
            nextJobTurn_ = now + std::chrono::milliseconds(30);
        }
        return int(std::chrono::duration_cast<std::chrono::milliseconds>(nextJobTurn_ - now).count());
    }

private:
    std::chrono::steady_clock::time_point nextJobTurn_{};
};
