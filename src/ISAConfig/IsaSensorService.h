#pragma once

#include "CISAConfig.h"
#include "CanJobsLink.h"
#include "CurrentSensorService.h"

#include <QPointer>

// The configuration page's view of the one IVT-S sensor service; a service
// gone first (the window ends it before its pages) does nothing.
class IsaSensorService : public CurrentSensorService
{
public:
    explicit IsaSensorService(CISAConfig* isa) : m_isa(isa) {}
    void startDiscover(quint8 steps) override { with([=](CISAConfig& s) { s.startDiscover(steps); }); }
    void startCommit(quint8 steps) override { with([=](CISAConfig& s) { s.startCommit(steps); }); }
    quint16 baseCanId() const override { return m_isa ? m_isa->baseCanId() : 0; }
    void setBaseCanId(quint16 id) override { with([=](CISAConfig& s) { s.setBaseCanId(id); }); }
    void setSensorSerial(quint32 serial) override { with([=](CISAConfig& s) { s.setSensorSerial(serial); }); }
    void setPendingChange() override { with([](CISAConfig& s) { s.setPendingChange(true); }); }
    void setVerify(bool on) override { with([=](CISAConfig& s) { s.setVerify(on); }); }
    void discardFoundSensor() override { with([](CISAConfig& s) { s.discardFoundSensor(); }); }
    bool isBusy() const override { return m_isa && m_isa->isBusy(); }
    bool knowsSensor() const override { return m_isa && m_isa->sensorSerial() != 0; }
    bool jobSessionEnded() const override { return m_isa && m_isa->jobSessionEnded(); }
    void setBitRateCode(quint8 code) override { with([=](CISAConfig& s) { s.setBitRateCode(code); }); }

private:
    template <typename F>
    void with(F f)
    {
        if (m_isa)
            f(*m_isa);
    }
    QPointer<CISAConfig> m_isa;
};

// Joins the sensor service and the page's side both ways: found serials,
// the sensor's CAN id, warnings and the job status go to the view, and the
// view's buttons start the service's jobs. The page's join
// (joinCurrentSensorToPage) calls it once both exist.
inline void joinCurrentSensor(CISAConfig* isa, CurrentSensorView* view)
{
    if (!isa || !view)
        return;
    view->setService(std::make_unique<IsaSensorService>(isa));
    const QPointer<CurrentSensorView> to(view);
    isa->setSensorFoundHandler([to](quint32 serial) {
        if (to)
            to->showSensorFound(serial);
    });
    isa->setCanIdHandler([to](quint16 id) {
        if (to)
            to->setCurrentSensorCanId(id);
    });
    isa->setWarningHandler([to](const QString& text) {
        if (to)
            to->showServiceWarning(text);
    });
    QObject::connect(isa, &CISAConfig::sigCanDeviceOperationStatus, view, &CurrentSensorView::slotOperationStatus);
}

// The sensor's jobs on the link: the transport's ticks step them, and a
// change of its link status ends a job of an ended session. The window
// calls it for every transport it takes, and so does every rig that runs
// the jobs on a link.
inline void joinCurrentSensorToTransport(CISAConfig* isa, CommunicatorBase* transport)
{
    joinCanJobObjectToTransport(isa, transport, &CommunicatorBase::sigCanProcess);
}
