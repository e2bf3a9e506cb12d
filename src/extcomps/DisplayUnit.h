#pragma once

#include <QDeadlineTimer>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

class QByteArray;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSlider;
class QStatusBar;
class QTimer;
class Parser;
class Proto;
class config;
class myRadioBox;
class usbport;

// The display unit panel: firmware version and serial number, the unit's
// settings (contrast, sleep time, temperature units, display mode), the
// one-time serial number in factory mode and the firmware upgrade from an
// ".img" file. It owns the unit's link: port, packet layer, reply handler
// and parameter registry.
class DisplayUnit : public QWidget
{
    Q_OBJECT
    friend class Parser;

public:
    explicit DisplayUnit(QWidget* parent = nullptr);
    ~DisplayUnit() override;

    void startUpgrade();
    void burnSerialNumber();
    void writeParam(int id);
    void setControlsEnabled(bool settings, bool upgrade);
    void stopPort();
    void stopPortScan();
    // Its page was left for another one: the port search ends, and the port
    // closes unless an upgrade still runs on it. pageReturned starts again
    // what pageLeft stopped.
    void pageLeft();
    void pageReturned();
    // Whether the page may be left for the gallery: while an upgrade runs
    // the user is asked, and a yes stops it.
    bool mayLeave();
    // The user's upgrade runs (from "Start upgrade" to its end).
    bool isUpgrading() const { return f.upgradeRequested; }
    // A setting the unit sent that its editor cannot show; said in the
    // status bar by tellNotUnderstood.
    void settingNotUnderstood(int id, quint32 value);
    void tellNotUnderstood();
    // The unit confirmed that it started the firmware just written: the
    // upgrade is done only once that firmware has told its version, which
    // newFirmwareIdentified says.
    void newFirmwareStarted();
    void newFirmwareIdentified();
    // The unit's serial number as it answered (0: none, or not read yet).
    void serialNumberRead(quint32 serial);
    // An upgrade ended with the unit's application partly erased or
    // written. Kept until that unit is upgraded whole, and said whenever
    // it answers meanwhile.
    void upgradeLeftUnfinished();
    // What the window says of the answering unit when its last upgrade did
    // not finish, with the way to finish it; empty otherwise.
    QString unfinishedUpgradeNote() const;
    // The unit's settings are read: what was not understood of them, and a
    // firmware it runs from an unfinished upgrade, are said.
    void unitRead();

    bool eventFilter(QObject* watched, QEvent* event) override;

    // The conversation's flags, read and written by the reply handler.
    struct Flags
    {
        bool answered = false;
        bool serialReplied = false;
        bool versionReplied = false;
        bool bootSeen = false;
        bool paramsLoaded = false;
        bool eraseAcked = false;
        bool eraseOk = false;
        bool writeAcked = false;
        bool writeOk = false;
        bool upgradeRequested = false;
    };
    const Flags& flags() const { return f; }
    // The unit answered from its boot loader: it has no settings to show.
    bool unitInBootLoader() const { return inBootLoader; }

    usbport* port() const { return portObject; }
    Proto* packetLink() const { return proto; }
    Parser* replyHandler() const { return parser; }
    QStatusBar* statusBar() const { return status; }
    QLabel* firmwareVersionLabel() const { return versionLabel; }
    QLabel* serialNumberLabel() const { return serialLabel; }
    QLabel* fileNameLabel() const { return fileLabel; }
    QLabel* imageVersionLabel() const { return imageVersion; }
    QLabel* releaseDateLabel() const { return releaseDate; }
    QLineEdit* sleepTimeEdit() const { return sleepEdit; }
    QSlider* contrastSlider() const { return slider; }
    myRadioBox* unitsBox() const { return units; }
    myRadioBox* modeBox() const { return mode; }
    QGroupBox* settingsPanel() const { return settings; }
    QPushButton* uploadButton() const { return upload; }
    QPushButton* upgradeButton() const { return upgrade; }
    QPushButton* burnButton() const { return burn; }
    QLineEdit* serialNumberEdit() const { return serialEdit; }
    QProgressBar* progressBar() const { return progress; }
    QByteArray* imageBuffer() const { return imageData; }
    QTimer* upgradeTimeout() const { return upgradeTimer; }
    QTimer* identifyTimeout() const { return identifyTimer; }
    QTimer* newFirmwareTimeout() const { return newFirmwareTimer; }

    // How long a setting written to the unit may wait for its echo; the unit
    // answers within milliseconds.
    static constexpr int kConfirmMs = 1500;
    // How long a unit that started its new firmware may take to identify
    // itself.
    static constexpr int kNewFirmwareAnswerMs = 3000;

public slots:
    void extractMetaData();
    void openConfigPage();

signals:
    void updateProgress(int percent);
    void windowClosed();

protected:
    // The questions and boxes of the panel; tests answer them without a
    // modal box.
    virtual QString askImageFile();
    // A warning box; with onWindow it is modal to this window, else it has
    // no parent.
    virtual void warn(bool onWindow, const QString& title, const QString& text);
    virtual bool confirmSerialBurn();
    // "Back to list" while an upgrade runs; true to stop it and leave.
    virtual bool confirmLeaveDuringUpgrade();

private:
    void buildWidgets();
    QGroupBox* buildInfoPanel();
    QGroupBox* buildUpgradePanel();
    QGroupBox* buildSettingsPanel();
    // The sleep time field as wide as its longest time needs.
    void fitSleepEdit();
    void identified();
    void showInvalidImage();
    // The sleep time field left (Tab, a click, another page) after a change,
    // or Return (entered): a time within the range is written, 1 to 4 s as
    // 0; any other text stays as typed, marked, with a note, nothing
    // written; an emptied field shows the unit's value again.
    void sleepTimeEntered(bool entered = false);
    // Escape in the sleep time field: the unit's value again.
    void sleepTimeTakenBack();
    // The sleep time field's key and focus events; true when taken.
    bool sleepEditEvent(QEvent* event);
    // An upgrade that cannot go on ends here: the controls come back and
    // the status bar says why. False when no upgrade was running.
    bool upgradeStopped(const QString& reason);
    // The port lost the unit: the window stops showing it as there, and
    // says which settings it was given in vain.
    void unitLost();
    // The port session ended, or a new one began: nothing of the last unit
    // (conversation, details, settings, pending echoes) is shown or kept,
    // and nothing is offered until a unit has answered.
    void forgetUnit();
    // A setting reply from the unit (its value when known): a write of that
    // setting is confirmed, and the value is the unit's own.
    void settingConfirmed(int id, bool known, quint32 value);
    // Settings whose echo is overdue are read back from the unit; those
    // whose read-back is overdue too are said, and their controls show the
    // unit's last confirmed values again.
    void confirmationsOverdue();
    void armConfirmTimer();
    static QString settingNames(const QList<int>& ids);
    static QString settingName(int id);

    QStatusBar* status = nullptr;
    QPushButton* upload = nullptr;
    QPushButton* upgrade = nullptr;
    QGroupBox* settings = nullptr;
    myRadioBox* units = nullptr;
    myRadioBox* mode = nullptr;
    QLabel* versionLabel = nullptr;
    QLabel* serialLabel = nullptr;
    QLabel* fileLabel = nullptr;
    QLabel* imageVersion = nullptr;
    QLabel* releaseDate = nullptr;
    QLineEdit* sleepEdit = nullptr;
    // The user typed into the sleep time field since it last showed a value.
    bool sleepTyped = false;
    QSlider* slider = nullptr;
    QPushButton* burn = nullptr;
    QLineEdit* serialEdit = nullptr;
    QProgressBar* progress = nullptr;
    QString imagePath;
    Proto* proto = nullptr;
    usbport* portObject = nullptr;
    Flags f;
    config* registry = nullptr;
    Parser* parser = nullptr;
    QByteArray* imageData = nullptr;
    QTimer* upgradeTimer = nullptr;
    QTimer* identifyTimer = nullptr;
    QTimer* newFirmwareTimer = nullptr;
    // The unit started the firmware of an upgrade and has not told its
    // version since.
    bool newFirmwarePending = false;
    QStringList notUnderstood;
    // A port was opened and its session has not ended yet.
    bool sessionOpen = false;
    // The title says "Connected".
    bool linked = false;
    bool inBootLoader = false;
    // Settings refused because the unit was gone.
    QSet<int> refused;
    // Settings sent that the unit has not echoed yet: how many writes, and
    // when the echo of the last one is overdue.
    struct Pending
    {
        int writes = 0;
        QDeadlineTimer due;
        // The echo is overdue and the unit was asked what it holds.
        bool readBack = false;
    };
    QMap<int, Pending> unconfirmed;
    QTimer* confirmTimer = nullptr;
    // Each setting's value as the unit last reported it.
    QHash<int, quint32> confirmed;
    // The serial number "Burn SN" last sent.
    quint32 burnRequested = 0;
    // The answering unit's serial number (0: none known).
    quint32 unitSerial = 0;
    // Serial numbers of units whose upgrade was broken off (0: a unit that
    // told none).
    QSet<quint32> unfinished;
};
