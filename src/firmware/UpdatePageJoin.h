#pragma once

// The Update page and what runs behind its buttons, joined in one place:
// the main window calls these, and so does every test that needs the page
// wired as the window wires it.
#include <QtGlobal>

#include <functional>

class canConfig;
class Communicator;
class ConfigPage;
class QComboBox;
class StatisticsPage;
class UpdatePage;
class Y5CanFwUpdater;
class Y5ProtocolHandler;

// What the Update page uses beyond itself, as the main window owns it.
struct UpdatePageServices
{
    // "Discover devices", and the CAN jobs whose reports the CAN Devices tab
    // follows.
    canConfig* canJobs = nullptr;
    // The route-frame update of CAN devices.
    Y5CanFwUpdater* canUpdater = nullptr;
    // The statistics export before a control-unit update.
    StatisticsPage* statistics = nullptr;
    // The port row's choice: a port the user picks ends the wait for the
    // updated unit.
    QComboBox* portChoice = nullptr;
    // The configuration page, built on first use; null when there is none.
    std::function<ConfigPage*()> configPage;
    // "Export Statistics" and "Import Statistics" allowed.
    std::function<void(bool allowed)> enableStatisticsActions;
    // The window's serial number of the linked unit.
    std::function<quint32()> bmsSerialNumber;
    // The link's handler: the CAN Devices tab hears when it takes the unit
    // out of a configuration mode a download left it in.
    Y5ProtocolHandler* protocolHandler = nullptr;
};

// Sets the services on the page and connects the CAN jobs' reports and the
// port choice back to it. Once, when the window is built.
void joinUpdatePage(UpdatePage* page, const UpdatePageServices& services);

// The configuration page's side: its progress while the configuration is
// saved and restored around an update, the CAN bit of its parameters, and
// the update's mark it asks for. Once the configuration page is built.
void joinUpdatePageToConfiguration(UpdatePage* page, ConfigPage* config);

// A transport's reports of a CAN device's CANopen download. For every
// transport the window takes (the connections to earlier ones stay).
void joinUpdatePageToTransport(UpdatePage* page, Communicator* transport);
