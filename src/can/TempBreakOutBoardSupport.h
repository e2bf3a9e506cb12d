#pragma once

#include "CanLinkServices.h"
#include "CanTunnel.h"

#include <QMap>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QPushButton;
class QTableWidget;
class QTimer;

// The window "Temperature Board Power Settings": finds the centralized
// group modules that serve temperature boards and switches their power
// function for all of them at once, module by module with the route
// protocol. Received "CN1" lines come from the configuration page's hook.
// GUI thread only.
class TempBreakOutBoardSupport : public QWidget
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
    struct Board
    {
        quint16 typeId = 0;
        int powerState = -1; // -1 unknown, 0 disabled, 1 enabled
    };

    // owner: kept, not used. link: where the frames go and the
    // configuration mode is set.
    TempBreakOutBoardSupport(QObject* owner, std::unique_ptr<CanLinkServices> link);
    ~TempBreakOutBoardSupport() override;

    // Every received "CN1" line; taken only while an operation runs.
    void processSentence(const QString& line);
    // The link session ended: the window closes, and the boards it lists,
    // found on the last unit's bus, go (a discovery finds the next one's).
    // An operation still running ends by itself and says so.
    void closeWithSession();

    // Where its frames go from now on (tests link it to an emulator).
    void setLink(std::unique_ptr<CanLinkServices> link);
    // How a button refused while another job holds the unit's configuration
    // mode or while the unit does not enter it, an operation cut short by
    // the end of its link session, or a configuration mode the unit did not
    // confirm leaving, is told; by default a modal box on this window.
    void setRefusalReporter(std::function<void(const QString&)> report) { m_reportRefusal = std::move(report); }

    bool isBusy() const { return m_busy; }
    int operation() const { return m_operation; }
    // Why the last operation ended early: its link session ended, or the
    // unit started again; Running otherwise.
    CanJobSession::End jobEnd() const { return m_end; }
    const QMap<quint32, Board>& boards() const { return m_boards; }
    QTableWidget* table() const { return m_table; }
    QPushButton* discoverButton() const { return m_discover; }
    QPushButton* enableButton() const { return m_enable; }
    QPushButton* disableButton() const { return m_disable; }
    static bool servesTemperatureBoards(quint16 typeId);

private slots:
    void initiateDiscoverDevices();
    void initiateEnableAllDevices();
    void initiateDisableAllDevices();

private:
    bool startOperation();
    // The 3 s without a step: the operation ends where it stands.
    void endOperation();
    // Idle again: buttons back, configuration mode given back.
    void becomeIdle();
    // An operation whose link session ended (or whose unit started again)
    // ends at once, sending nothing more; what it showed of the boards goes.
    void endWithSession();
    void tell(const QString& text);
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
    void refreshTable();
    void sendFrame(quint32 id, bool extended, const QByteArray& data);
    void sendRoute(const QByteArray& data) { sendFrame(0x1FFFFEE5, true, data); }
    QByteArray addressedToCurrent(quint8 code) const;
    void setButtonsEnabled(bool on);

    QObject* m_owner = nullptr;
    std::unique_ptr<CanLinkServices> m_link;
    QMap<quint32, Board> m_boards;
    int m_operation = Idle;
    Step m_step = AllVisited;
    qint64 m_currentSerial = -1;
    bool m_busy = false;
    bool m_deviceEntered = false;
    QTimer* m_timer = nullptr;
    QTableWidget* m_table = nullptr;
    QPushButton* m_discover = nullptr;
    QPushButton* m_enable = nullptr;
    QPushButton* m_disable = nullptr;
    std::function<void(const QString&)> m_reportRefusal;
    CanJobSession m_session;
    // The unit held in its configuration mode for the operation.
    ModeHold m_modeHold;
    CanJobSession::End m_end = CanJobSession::Running;
    // Looks for the end of the operation's session while it runs: the
    // operation has no tick of its own.
    QTimer* m_sessionWatch = nullptr;
};
