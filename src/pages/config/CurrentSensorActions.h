#pragma once

#include "CurrentSensorService.h"
#include "JobRunner.h"

#include <QString>

#include <memory>

class CISAConfig;
class ConfigPage;

// The current sensor's "Discover" and "Commit" buttons of the General tab
// and the two results the sensor service reports back: the found serial
// number and the sensor's CAN identifier, each written into the unit's
// parameters 0x120C and 0x110A. Questions and warnings go through the
// page's prompter. GUI thread.
class CurrentSensorActions : public CurrentSensorView
{
    Q_OBJECT
public:
    // Steps of the sensor jobs.
    static constexpr quint8 kDiscoverSteps = 0x01;
    static constexpr quint8 kContinueSteps = 0xE6;
    static constexpr quint8 kCommitSteps = 0xF4;

    explicit CurrentSensorActions(ConfigPage* page, QObject* parent = nullptr);
    ~CurrentSensorActions() override;

    void setService(std::unique_ptr<CurrentSensorService> service) override;
    CurrentSensorService* service() const { return m_service.get(); }

    // A warning of the sensor service: the cursor is restored first.
    void showServiceWarning(const QString& text) override;

    // The recalibrated L or H calibration value (id), written as a job of
    // the page's runner and confirmed by the unit's echo.
    void runCalibration(int id, quint32 value);
    // The momentary current in tenths of an ampere told to the unit as a
    // job ("RC2"): the unit does not answer it, so the job ends once the
    // unit has said who it is after it.
    void runCompensation(qint64 tenths);

public slots:
    void slotISADiscoverPressed();
    void slotISAConfigCommitPressed();
    void showSensorFound(quint32 serial) override;
    void setCurrentSensorCanId(quint16 id) override;
    // The end of a sensor job restores the cursor.
    void slotOperationStatus(int status, int operation) override;

private:
    void chargingCheck();
    bool refusedWhileHeld();
    bool refusedWhileBusy();
    void showWaitCursor();
    void restoreCursor();
    void writeEditor(int id, const QString& text, bool keepDisabled);
    // A job's one box when it did not end as asked; title: its window's.
    void runSensorJob(const Job& job, const QString& title);

    ConfigPage* m_page;
    std::unique_ptr<CurrentSensorService> m_service;
};

// Joins the IVT-S sensor service to the page: the General tab's sensor
// buttons and their results (joinCurrentSensor), and every report of the
// sensor's jobs to the page as well. The window and the test rigs call it
// once both exist; nothing else wires the pair.
void joinCurrentSensorToPage(CISAConfig* isa, ConfigPage* page);
