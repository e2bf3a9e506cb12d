#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class CurrentSensorActions;
class CurrentSensorCompensation;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
class Tip;

// The General tab's widgets that the page's other code reaches. A child of
// the page; the three compensation windows have no parent and go with it.
struct GeneralTabWidgets : QObject
{
    explicit GeneralTabWidgets(QObject* page) : QObject(page) {}
    ~GeneralTabWidgets() override;

    QPushButton* dateTimeButton = nullptr;
    QPushButton* calibrateCellsButton = nullptr;
    QPushButton* calibrateExternalButton = nullptr;
    QPushButton* batteryIdButton = nullptr;
    QWidget* cellCountEditor = nullptr;
    QLabel* cellStringsLabel = nullptr;
    QCheckBox* analogInputsCheck = nullptr;
    QComboBox* sensorTypeCombo = nullptr;
    Tip* sensorTypeTip = nullptr;
    QLineEdit* serialEditor = nullptr;
    QLabel* serialCaption = nullptr;
    QLineEdit* canIdEditor = nullptr;
    QLabel* canIdCaption = nullptr;
    QLabel* lowCaption = nullptr;
    QWidget* lowEditor = nullptr;
    QPushButton* lowButton = nullptr;
    QLabel* highCaption = nullptr;
    QWidget* highEditor = nullptr;
    QPushButton* highButton = nullptr;
    QPushButton* resetZeroButton = nullptr;
    QPushButton* compensateButton = nullptr;
    QPushButton* discoverButton = nullptr;
    QPushButton* commitButton = nullptr;
    CurrentSensorCompensation* lowWindow = nullptr;
    CurrentSensorCompensation* highWindow = nullptr;
    CurrentSensorCompensation* compensationWindow = nullptr;
    // Behind "Discover" and "Commit"; the window joins it to the sensor service.
    CurrentSensorActions* sensorActions = nullptr;

    // The Status page's shown pack current ("Current"); the window sets it.
    // Without it the calibration has no shown current to go by.
    std::function<QString()> shownCurrent;
    // The battery id question; by default Qt's text input dialog. Sets *ok
    // false on Cancel.
    std::function<QString(QWidget* parent, bool* ok)> askBatteryId;

    // The current sensor's settings as last sent to it, with the link
    // session and the unit's run they were sent in: each goes out once per
    // cause (the configuration read, a value changed, the unit started
    // again), not at every refresh of the editors. Empty: none sent.
    QString sentSensorSettings;

    // Shows the IVT-S rows for sensor type 2, the calibration rows otherwise.
    void showSensorRows(int index);
    // A current typed for one link's pack is not applied to another's: the
    // windows close with their link session.
    void closeCompensationWindows();
};
