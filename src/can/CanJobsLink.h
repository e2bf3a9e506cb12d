#pragma once

// The CAN jobs on the link: the transport's ticks step them, and a change of
// its link status ends the jobs of an ended session before the window hears
// of that change. The main window calls these for every transport it takes
// (the connections to earlier ones stay), and so does every rig that runs
// the jobs on a link.
#include "CommunicatorBase.h"
#include "ToshibaSCiBModuleConfig.h"
#include "canConfig.h"

// A job object with the slots slotCanProcess and slotLinkStatusChanged,
// ticked by the transport's signal tick. The transport's thread ticks; the
// jobs live in the GUI thread.
template <typename Jobs>
void joinCanJobObjectToTransport(Jobs* jobs, CommunicatorBase* transport, void (CommunicatorBase::*tick)())
{
    if (!jobs || !transport)
        return;
    QObject::connect(transport, tick, jobs, &Jobs::slotCanProcess, Qt::QueuedConnection);
    QObject::connect(transport, &CommunicatorBase::sigStatusChanged, jobs, &Jobs::slotLinkStatusChanged,
                     Qt::QueuedConnection);
}

inline void joinCanJobsToTransport(canConfig* jobs, CommunicatorBase* transport)
{
    joinCanJobObjectToTransport(jobs, transport, &CommunicatorBase::sigCanProcess);
}

inline void joinScibModulesToTransport(ToshibaSCiBModuleConfig* modules, CommunicatorBase* transport)
{
    joinCanJobObjectToTransport(modules, transport, &CommunicatorBase::sigToshibaSCiBProcess);
}
