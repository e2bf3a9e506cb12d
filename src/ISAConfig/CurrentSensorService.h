#pragma once

#include <QObject>
#include <QString>

#include <memory>

// What the configuration page needs of the IVT-S current sensor service; the
// join of the two (joinCurrentSensor) adapts the one sensor service to it.
class CurrentSensorService
{
public:
    virtual ~CurrentSensorService() = default;
    virtual void startDiscover(quint8 steps) = 0;
    virtual void startCommit(quint8 steps) = 0;
    virtual quint16 baseCanId() const = 0;
    virtual void setBaseCanId(quint16 id) = 0;
    virtual void setSensorSerial(quint32 serial) = 0;
    // The unit's sensor settings changed since the sensor last took them.
    virtual void setPendingChange() = 0;
    virtual void setVerify(bool on) = 0;
    // The user discarded a found sensor: the service ends its discovery.
    virtual void discardFoundSensor() = 0;
    // The link session of the last job has ended (or its unit started
    // again): a sensor it found is not the one behind the port now.
    virtual bool jobSessionEnded() const { return false; }
    virtual bool isBusy() const = 0;
    // A sensor serial is known: its jobs can start.
    virtual bool knowsSensor() const = 0;
    // The sensor's own code of the CAN speed its next set-speed step sends.
    virtual void setBitRateCode(quint8) {}
};

// The page's side of the sensor service: where the service's results,
// warnings and job status go, and where the page's buttons find the service.
// The configuration page's current sensor actions implement it, so the
// sensor code needs nothing of the page. GUI thread.
class CurrentSensorView : public QObject
{
public:
    using QObject::QObject;
    // Null: no sensor service (the buttons then do nothing further).
    virtual void setService(std::unique_ptr<CurrentSensorService> service) = 0;
    virtual void showSensorFound(quint32 serial) = 0;
    virtual void setCurrentSensorCanId(quint16 id) = 0;
    virtual void showServiceWarning(const QString& text) = 0;
    // The service's sigCanDeviceOperationStatus.
    virtual void slotOperationStatus(int status, int operation) = 0;
};
