#pragma once

#include "CanLinkServices.h"
#include "TempBoardJobs.h"

#include <QMap>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QPushButton;
class QTableWidget;

// The window "Temperature Board Power Settings": its buttons start the
// jobs of TempBoardJobs (finding the group modules that serve temperature
// boards, switching their power function for all of them at once), its table
// shows the boards as the jobs report them. Received "CN1" lines come from
// the configuration page's hook. GUI thread only.
class TempBreakOutBoardSupport : public QWidget, private TempBoardView
{
    Q_OBJECT
public:
    using Board = TempBoardJobs::Board;

    // owner: kept, not used. link: where the frames go and the
    // configuration mode is set.
    TempBreakOutBoardSupport(QObject* owner, std::unique_ptr<CanLinkServices> link);
    ~TempBreakOutBoardSupport() override;

    // Every received "CN1" line; taken only while an operation runs.
    void processSentence(const QString& line) { m_jobs->processSentence(line); }
    // The link session ended: the window closes, and the boards it lists,
    // found on the last unit's bus, go (a discovery finds the next one's).
    // An operation still running ends by itself and says so.
    void closeWithSession();

    // Where its frames go from now on (tests link it to an emulator).
    void setLink(std::unique_ptr<CanLinkServices> link) { m_jobs->setLink(std::move(link)); }
    // How a button refused while another job holds the unit's configuration
    // mode or while the unit does not enter it, an operation cut short by
    // the end of its link session, or a configuration mode the unit did not
    // confirm leaving, is told; by default a modal box on this window.
    void setRefusalReporter(std::function<void(const QString&)> report) { m_reportRefusal = std::move(report); }

    bool isBusy() const { return m_jobs->isBusy(); }
    int operation() const { return m_jobs->operation(); }
    CanJobSession::End jobEnd() const { return m_jobs->jobEnd(); }
    const QMap<quint32, Board>& boards() const { return m_jobs->boards(); }
    QTableWidget* table() const { return m_table; }
    QPushButton* discoverButton() const { return m_discover; }
    QPushButton* enableButton() const { return m_enable; }
    QPushButton* disableButton() const { return m_disable; }
    static bool servesTemperatureBoards(quint16 typeId) { return TempBoardJobs::servesTemperatureBoards(typeId); }

private:
    void setButtonsEnabled(bool on) override;
    void showBoards(const QMap<quint32, Board>& boards) override;
    void tell(const QString& text) override;

    QObject* m_owner = nullptr;
    QTableWidget* m_table = nullptr;
    QPushButton* m_discover = nullptr;
    QPushButton* m_enable = nullptr;
    QPushButton* m_disable = nullptr;
    std::function<void(const QString&)> m_reportRefusal;
    std::unique_ptr<TempBoardJobs> m_jobs;
};
