#pragma once

#include "CanLinkServices.h"
#include "CanTunnel.h"

#include <QMap>
#include <QObject>
#include <QString>

#include <memory>

class QTimer;

// What the temperature board jobs show on their window: its buttons, the
// boards' table and a box. The window draws; the jobs see nothing else.
class TempBoardView
{
public:
    struct Board
    {
        quint16 typeId = 0;
        int powerState = -1; // -1 unknown, 0 disabled, 1 enabled
    };
    virtual ~TempBoardView() = default;
    virtual void setButtonsEnabled(bool on) = 0;
    // The table shows these boards (by serial) as they stand.
    virtual void showBoards(const QMap<quint32, Board>& boards) = 0;
    // A refusal, an operation's failure or a mode not left, in a box.
    virtual void tell(const QString& text) = 0;
};

// The jobs of the window "Temperature Board Power Settings": find the
// centralized group modules that serve temperature boards, and switch their
// power function for all of them at once, module by module with the route
// protocol, the unit held in its configuration mode meanwhile. The frames go
// to the bus through the link. Widget-free; GUI thread only.
class TempBoardJobs : public QObject
{
    Q_OBJECT
public:
    enum Operation { Listening = 0, Reading = 1, EnablingAll = 4, DisablingAll = 5, Idle = 6 };
    // Where the visit of the current module stands: enter, [switch,] read
    // the power state, leave; then the next module.
    enum Step {
        EnterModule = 0,
        AwaitEntered = 1,
        ReadPower = 2,
        AwaitPower = 3,
        SwitchPower = 4,
        AwaitSwitched = 5,
        LeaveModule = 6,
        AwaitLeft = 7,
        SelectNext = 8,
        AllVisited = 9,
    };
    using Board = TempBoardView::Board;

    TempBoardJobs(TempBoardView* view, std::unique_ptr<CanLinkServices> link);
    ~TempBoardJobs() override;

    // Where its frames go from now on.
    void setLink(std::unique_ptr<CanLinkServices> link);

    // The window's three buttons.
    void discover();
    void enableAll();
    void disableAll();
    // Every received "CN1" line; taken only while an operation runs.
    void processSentence(const QString& line);
    // The link session ended: the boards found on the last unit's bus go.
    void forgetBoards();

    bool isBusy() const { return m_busy; }
    int operation() const { return m_operation; }
    // Why the last operation ended early: its link session ended, or the
    // unit started again; Running otherwise.
    CanJobSession::End jobEnd() const { return m_end; }
    const QMap<quint32, Board>& boards() const { return m_boards; }
    static bool servesTemperatureBoards(quint16 typeId);

private:
    bool startOperation();
    // The 3 s without a step: the operation ends where it stands.
    void endOperation();
    // Idle again: buttons back, configuration mode given back.
    void becomeIdle();
    // An operation whose link session ended (or whose unit started again)
    // ends at once, sending nothing more; what it showed of the boards goes.
    void endWithSession();
    // Asks the unit to leave its configuration mode at the operation's end;
    // true when it did not confirm while its session lasts.
    bool leaveConfigMode();
    // Once per operation, after its outcome: the user hears when the unit
    // did not confirm leaving its configuration mode.
    void tellIfNotLeft(bool notLeft);
    void step(const CanTunnelFrame& frame, bool received);
    void runSequence(const CanTunnelFrame& frame, bool received, bool switching, quint8 value);
    void allVisited();
    bool selectNextDevice();
    void sendFrame(quint32 id, bool extended, const QByteArray& data);
    void sendRoute(const QByteArray& data) { sendFrame(0x1FFFFEE5, true, data); }
    QByteArray addressedToCurrent(quint8 code) const;

    TempBoardView* m_view;
    std::unique_ptr<CanLinkServices> m_link;
    QMap<quint32, Board> m_boards;
    int m_operation = Idle;
    Step m_step = AllVisited;
    qint64 m_currentSerial = -1;
    bool m_busy = false;
    bool m_deviceEntered = false;
    QTimer* m_timer = nullptr;
    CanJobSession m_session;
    // The unit held in its configuration mode for the operation.
    ModeHold m_modeHold;
    CanJobSession::End m_end = CanJobSession::Running;
    // Looks for the end of the operation's session while it runs: the
    // operation has no tick of its own.
    QTimer* m_sessionWatch = nullptr;
};
