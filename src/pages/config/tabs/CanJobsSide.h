/*
 * Adapts the Configuration page to the CanDevicesView interface that the CAN Devices jobs drive.
 * Each override reads or sets a page widget, shows a modal box, or forwards to a ConfigPage
 * method, and the jobs make every decision. One page pointer is the only state; no method caches
 * anything, so each call sees the widgets as they are at that moment. Most overrides check their
 * widget for null, so they become no-ops or give neutral answers before the tab is built.
 */
#pragma once

// The Configuration page as its CAN Devices jobs see it: the tab's controls,
// tables and boxes, the module mapping's editors and the CAN1 speed editor.
// It draws and asks; CanDeviceJobs decides. Implemented in
// tabs/CanDevicesTab.cpp; only the page's own files include it.
#include "ConfigPage.h"

// Nested in ConfigPage, so it may read the page's private widgets and parameters directly.
class ConfigPage::CanJobsSide final : public CanDevicesView
{
public:
    // Holds the page without owning it. The page must outlive this object, since every method uses
    // the pointer without checking it.
    explicit CanJobsSide(ConfigPage* page) : m_page(page) {}
    bool isLinked() const override;
    bool editingAllowed() const override;
    SessionMark markSession() const override;
    bool answerHolds(const SessionMark& asked) override;
    bool chargingWarned() override;
    bool confirmConfigMode() override;
    bool confirmSpeedChange(bool refused, int previous) override;
    int askSorting(quint8 request) override;
    void showBox(const QString& text, bool failure) override;
    void setBusyCursor(bool busy) override;
    void setDiscoverEnabled(bool on) override;
    void setCommitEnabled(bool on) override;
    bool commitEnabled() const override;
    void showCommitHint(CommitHint hint) override;
    void setDragDropEnabled(bool on) override;
    void setModuleCommitButtonsEnabled(bool on) override;
    void showGen2Progress(const QString& label, int percent, bool start) override;
    void endGen2Progress() override;
    quint16 deviceBaseId() const override;
    bool extendedIds() const override;
    bool legacyDiscovery() const override;
    void moduleRow(int index, quint16* type, quint32* serial, quint8* cells) const override;
    QVector<CanModulePlace> placedModules() const override;
    bool placedTwice(quint32* serial, int* string) const override;
    int totalCellCount() const override;
    void placeModule(const CanModulePlace& place, CanCell state) override;
    void setCellState(int string, int position, CanCell state) override;
    void setAllCellsUnconfirmed() override;
    QVector<CanListedDevice> listedDevices() const override;
    void clearListedDevices() override;
    void addListedDevice(quint16 type, quint32 serial, quint8 cells, quint16 id) override;
    void markListedFailed(quint32 serial) override;
    void clearTables() override;
    int moduleRecordCount() const override;
    void writeModuleRecord(int k, quint32 serial, int string, int cells) override;
    void setModuleCount(unsigned count) override;
    void writePackSize(int cells) override;
    QString awaitMappingStored() override;
    bool unitCanSpeed(quint8* code) const override;
    int previousCanSpeed() const override;
    bool ivtSensorChosen() const override;
    bool sensorKnown() const override;
    bool startSensorSpeed(quint8 sensorCode) override;
    bool sensorJobSessionEnded() const override;
    void putCanSpeedBack(int code) override;
    bool unitStoredCanSpeed(quint8 code, const SessionMark& asked) override;
    QString canSpeedText(int code) const override;
    void resetUnit() override;
    void reconnect() override;

private:
    // Set once at construction and never changed.
    ConfigPage* m_page;
};
