#pragma once

#include "ConfigModeOwner.h"

#include <functional>

class canConfig;
class ConfigPage;

// The CAN Devices tab's side of the CAN jobs: the CAN module service the
// window hands the page, and the CAN speed change under way. No widgets:
// the page shows what it says.
class CanDeviceJobs
{
public:
    // The service that runs discovery, commits and speed changes; none:
    // the tab's actions do nothing.
    void setService(canConfig* service) { m_service = service; }
    canConfig* service() const { return m_service; }

    // Who keeps a CAN job of the page from starting: a CAN job already
    // running, or another service holding the unit's configuration mode.
    ConfigModeOwner::Holder blocker() const;

    // The speed (code) the unit and its devices ran at before the running
    // speed change; -1 when none runs.
    int speedBeforeChange = -1;
    // The speed code the devices get once the current sensor has its own.
    int speedAfterSensor = -1;
    // The speed change's warning is open: a second change waits for it.
    bool speedWarningOpen = false;

    // The pause after the reset that ends a speed change; tests shorten it.
    void setResetPause(std::function<void(int ms)> pause) { m_resetPause = std::move(pause); }
    void pauseAfterReset(int ms) const;

private:
    canConfig* m_service = nullptr;
    std::function<void(int)> m_resetPause;
};

// Joins the page's CAN Devices tab to the CAN module service: the tab, the
// speed change and the file load run their jobs on it, and every report of
// those jobs comes back to the page. The window and the test rigs call it
// once both exist; nothing else wires the pair.
void joinCanDevices(canConfig* service, ConfigPage* page);
