#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QString>

#include <functional>

class Y5CanFwUpdater;
class Y5ProtocolHandler;

// What the CAN device update shows and asks on its tab: the device list, the
// image rows, the status line and the bar, the three buttons, the cursor and
// the boxes, and the window's close guard. The page gives it; the run sees
// nothing else.
class CanDeviceUpdateView
{
public:
    virtual ~CanDeviceUpdateView() = default;

    // The link's handler as the page has it now (may be missing), and the
    // page's linked flag.
    virtual Y5ProtocolHandler* handler() const = 0;
    virtual bool isLinked() const = 0;
    // The control unit's update runs (or its restore after it): it keeps the
    // window's close guard as its own.
    virtual bool unitUpdateActive() const = 0;
    virtual void setUpdateRunning(bool on) = 0;

    // The device list's rows, as the columns show them.
    virtual void clearDevices() = 0;
    virtual void addDevice(const QString& type, const QString& serial, const QString& version) = 0;
    // The image opened: its file, version, release date and target device.
    virtual void showImage(const QString& path, const QString& version, const QString& date, bool withDate,
                           const QString& target) = 0;

    // The status line and the bar under it.
    virtual void setStatus(const QString& text) = 0;
    virtual void setBar(int value) = 0; // out of 100
    virtual void setBarBusy() = 0;
    virtual void enableBar(bool enabled) = 0;
    virtual void showBar() = 0;
    // "Discover devices", "Open firmware file" and "Update Firmware".
    virtual void enableDiscover(bool enabled) = 0;
    virtual void enableOpen(bool enabled) = 0;
    virtual void enableStart(bool enabled) = 0;
    virtual void setBusyCursor(bool busy) = 0;

    // The configuration-mode "WARNING!" box, true for Ok; a message with Ok;
    // the file dialog (empty: none chosen).
    virtual bool confirmConfigurationMode() = 0;
    virtual void showMessage(const QString& text) = 0;
    virtual QString chooseFirmwareFile() = 0;
    // The description of a CAN product code for "Target device:".
    virtual QString describeDevice(quint32 productCode) const = 0;
    // The CANopen download of a CAN device with a product code above 15;
    // false when the page has none to start.
    virtual bool startModuleBootloader(int deviceType, quint32 serial, const QByteArray& image) = 0;
};

// What the run uses beyond its view, as the window hands it over; unset, it
// does without: no device is found.
struct CanDeviceUpdateServices
{
    struct Device
    {
        quint16 typeId = 0;
        quint32 serial = 0;
        quint32 version = 0;
    };
    // The discovery engine's list and its start.
    std::function<int()> discoverListSize;
    std::function<bool(quint8 index, Device* device)> discoverListEntry;
    std::function<bool()> canJobsBusy;
    std::function<bool()> canJobsPresent;
    std::function<void()> startCanDiscovery;
    // The route-frame updater of devices with product codes up to 15.
    Y5CanFwUpdater* canUpdater = nullptr;
};

// The firmware update of one CAN device behind the control unit, from its
// discovery to its outcome: the devices found, the image opened, the pick,
// the start's checks, the updaters' reports, and the stop. GUI thread; the
// updaters' reports arrive queued.
class CanDeviceUpdate
{
    Q_DECLARE_TR_FUNCTIONS(UpdatePage)

public:
    explicit CanDeviceUpdate(CanDeviceUpdateView* view);
    ~CanDeviceUpdate();
    CanDeviceUpdate(const CanDeviceUpdate&) = delete;
    CanDeviceUpdate& operator=(const CanDeviceUpdate&) = delete;

    void setServices(const CanDeviceUpdateServices& services) { m_services = services; }

    // "Discover devices", "Open firmware file", a row clicked and "Update
    // Firmware", once the page let them (not charging).
    void discover();
    void openImage();
    void pickRow(int row);
    void start();
    // The updaters' and the CAN jobs' reports.
    void progress(int value);
    void uploadStatus(int stage, int code, const QString& text);
    void operationStatus(int status, int operation);
    // The link came up or went down.
    void linkChanged(bool linked);
    // The unit, answering again, was told to leave the configuration mode
    // that jobs left it in (text: what the window's box says of it, left or
    // not).
    void unitModeTakenBack(const QString& text);

    // A route update, a CAN device download or another CAN job runs.
    bool busy() const;
    // A device download runs (it holds the unit's configuration mode).
    bool downloadRunning() const;
    // Stops a running CANopen download and waits for its end.
    void stopDownloads();

    bool imageLoaded() const { return m_imageLoaded; }
    const QByteArray& image() const { return m_image; }

    // Device type t against image product code c: above 15 the upper bits
    // count, up to 15 the whole code, never across.
    static bool deviceMatches(quint16 typeId, quint16 productCode);
    // The "Firmware Version" column of a device.
    static QString versionColumnText(quint16 typeId, quint32 version);

private:
    // One discovered device, one row of the list.
    using Device = CanDeviceUpdateServices::Device;

    // The configuration-mode question, answered Yes in the link session it
    // was asked in.
    bool confirmedInItsSession();
    // The picked device is still the one the discovery found at its row,
    // and fits the image.
    bool pickStillFound(const Device& d) const;
    // Why a device update may not start now; empty when it may.
    QString startRefusal() const;
    // A device's update did not start: the tab says so, the box why.
    void refuseStart(const QString& why);
    // The image read from the chosen file; true when it is loaded.
    bool readImage();
    void setStatus(const QString& text);
    // text, and after it, once the download failed, that its device waits
    // in its bootloader when it does.
    QString withDeviceAwaiting(const QString& text) const;
    void clearDevices();
    void fillDevices();
    // "Update Firmware" as the picked row and the image allow.
    void enableStartForPick();
    // The one box of a download its link cut short: why, what may have
    // reached another unit, and what became of the device and of the unit's
    // configuration mode. Empty when the link did not cut it.
    QString cutText() const;
    // The tab as an operation's report leaves it.
    void statusChanged(int status, int operation);

    CanDeviceUpdateView* m_view;
    CanDeviceUpdateServices m_services;
    QList<Device> m_devices;
    quint8 m_selectedRow = 255;
    bool m_imageLoaded = false;
    QByteArray m_image;
    quint16 m_productCode = 0;
    // What the status line shows, kept here: the run never reads it back.
    QString m_status;
    // The device of the last download started, and whether it failed.
    Device m_target;
    bool m_targetSet = false;
    bool m_downloadFailed = false;
    // The unit that did not confirm leaving its configuration mode at the
    // end of the last download, as the status line says.
    QString m_modeNotLeftUnit;
};
